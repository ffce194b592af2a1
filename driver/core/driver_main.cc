/*
 * Process entry point; passes the arguments straight to driver_main.
 */
#include "core/main.h"

int main(int argc, char **argv) { return driver_main(argc, argv); }
