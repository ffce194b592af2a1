// Calls into the master object: the driver asks it whatever belongs to the world's rules.
#pragma once

#include "values/svalue.h"

struct object;
extern object *master_ob;

// Calls `fun` in the master with the num_arg values on top of the stack (which are
// consumed), reloading a destructed master first. Returns the result (valid until the
// next apply), or null when the master or the function is missing. Errors unwind.
svalue *apply_master_ob(const char *fun, int num_arg);
// The same under a recovery point of its own: an error gives null.
svalue *safe_apply_master_ob(const char *fun, int num_arg);

// Makes sure a live master exists, reloading it from the master file when it was
// destructed; a failed reload ends the driver with exit code 1.
void assert_master_ob_loaded(const char *reason);

// True while the master object itself is being loaded.
bool is_loading_master();

// Start-up: loads the master under a recovery point and takes the root and backbone
// user ids from it; stops the driver with the specified messages when it cannot.
void load_master_at_startup();
