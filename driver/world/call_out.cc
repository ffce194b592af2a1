// Call-outs.
#include "world/call_out.h"

void call_out() {}
int print_call_out_usage(int) { return 0; }
