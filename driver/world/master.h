// Calls into the master object.
#pragma once

#include "values/svalue.h"

// Calls `fun` in the master with the num_arg values on top of the stack (which are
// consumed). Returns the result, or null when the master or the function is missing.
svalue *apply_master_ob(const char *fun, int num_arg);
