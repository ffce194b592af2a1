// Program replacement.
#include "world/replace_program.h"

void replace_programs() {}
