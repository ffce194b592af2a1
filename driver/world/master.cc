// Calls into the master object.
#include "core/config.h"
#include "world/master.h"

#include <cstdio>
#include <cstdlib>

#include "core/backend.h"
#include "core/debug.h"
#include "world/mudlib_stats.h"
#include "core/main.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "world/object.h"
#include "world/uid.h"

namespace {

// Makes apply_master_ob answer null instead of reloading, and tells assert_master_ob_loaded that a
// reload has failed.
bool loading_master; // the master's own load (start-up or a reload) is in progress

// Asks the master for a user id: a string result is the uid's name, anything else null.
const char *master_uid(const char *fun) {
  // The result lives only until the next apply, so callers pass the name straight to add_uid.
  svalue *ret = apply(fun, master_ob, 0);
  return ret && ret->type == T_STRING ? ret->u.string : nullptr;
}

} // namespace

bool is_loading_master() { return loading_master; }

void assert_master_ob_loaded(const char *reason) {
  if (master_ob && !(master_ob->flags & O_DESTRUCTED)) return;
  // The master was lost while it was being loaded, so another attempt cannot succeed.
  if (loading_master) {
    fprintf(stderr, "Failed to load master object.\n");
    add_message("Failed to load master file (%s)!\n", reason ? reason : "unknown reason");
    exit(1);
  }
  fprintf(stderr, "assert_master_ob_loaded: Reloading master object\n");
  // Drops the reference taken by the add_ref calls below and in load_master_at_startup.
  if (master_ob) free_object(master_ob, "assert_master_ob_loaded");
  master_ob = nullptr;
  // Set before find_object, so applies made while the master compiles get null instead of starting
  // a reload from within the reload.
  loading_master = true;
  object *ob = find_object(master_file_name);
  if (!ob) {
    fprintf(stderr, "Failed to load master object.\n");
    exit(1);
  }
  master_ob = ob;
  const char *root = master_uid("get_root_uid");
  if (!root) fatal("%s() in master object does not work\n", "get_root_uid");
  master_ob->uid = master_ob->euid = add_uid(root);
  loading_master = false;
  add_ref(master_ob, "assert_master_ob_loaded");
  fprintf(stderr, "Reloading done.\n");
}

svalue *apply_master_ob(const char *fun, int num_arg) {
  if (!master_ob && !loading_master) {
    // Before start-up has a master there is nobody to ask.
    pop_n_elems(num_arg);
    return nullptr;
  }
  // During a load with no live master there is nothing to call yet. A reload here would end the
  // driver.
  if (loading_master && (!master_ob || (master_ob->flags & O_DESTRUCTED))) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  assert_master_ob_loaded(fun);
  return apply(fun, master_ob, num_arg);
}

// Unlike apply_master_ob, this ignores loading_master: with no master it always gives null.
svalue *safe_apply_master_ob(const char *fun, int num_arg) {
  if (!master_ob) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  assert_master_ob_loaded(fun);
  return safe_apply(fun, master_ob, num_arg);
}

void load_master_at_startup() {
  loading_master = true;
  {
    error_recovery_point point;
    try {
      new_evaluation_budget();
      master_ob = find_object(master_file_name);
    } catch (const vesk_error &) {
      // Restores the interpreter state and then retries with find_object2. A failure there is
      // caught by the check below.
      point.recover();
      clear_state();
      add_message("Anomaly in the fabric of world space.\n");
      master_ob = find_object2(master_file_name);
    }
  }
  loading_master = false;
  if (!master_ob || (master_ob->flags & O_DESTRUCTED)) {
    fprintf(stderr, "The file master file must be loadable.\n");
    exit(-1);
  }
  add_ref(master_ob, "load_master_at_startup");

  // The master's own answers: an error in them has nowhere to go but the exit.
  const char *names[2] = {"get_root_uid", "get_bb_uid"};
  for (const char *fun : names) {
    const char *uid = nullptr;
    error_recovery_point point;
    try {
      uid = master_uid(fun);
    } catch (const vesk_error &) {
      point.recover();
      fprintf(stderr, "%s", error_text + 1);
      uid = nullptr;
    }
    if (!uid) {
      fprintf(stderr, "%s() in the master file does not work\n", fun);
      exit(-1);
    }
    userid *id = add_uid(uid);
    // The pointer comparison with names[0] tells the root uid from the backbone uid.
    if (fun == names[0]) {
      root_uid = id;
      master_ob->uid = master_ob->euid = id;
      set_root_author(uid);
    } else {
      backbone_uid = id;
      set_backbone_domain(uid);
    }
  }
}
