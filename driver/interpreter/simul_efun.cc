// The simul_efun object.
#include "interpreter/simul_efun.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/backend.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/stralloc.h"
#include "world/object.h"

char *simul_efun_file_name;

void set_simul_efun(const char *file) {
  if (!file || !*file) {
    fprintf(stderr, "No simul_efun\n");
    return;
  }
  while (*file == '/') file++;
  std::string name = file;
  // Leading slashes are already gone, so "/secure/sefun" becomes "secure/sefun.c"; a name whose
  // next-to-last character is '.', such as "sefun.c", is kept as it is.
  if (name.size() < 2 || name[name.size() - 2] != '.') name += ".c";
  simul_efun_file_name = make_shared_string(name.c_str());

  // A compile error in the simul_efun file is reported, never fatal by itself.
  error_recovery_point point;
  try {
    new_evaluation_budget();
    // An object already loaded under this name is reused; only otherwise is the file loaded.
    simul_efun_ob = find_object2(name.c_str());
    if (!simul_efun_ob) simul_efun_ob = load_object(name.c_str());
  } catch (const vesk_error &) {
    // Unwinds to the recovery point and clears the interpreter state; the null object then reaches
    // the check below.
    point.recover();
    clear_state();
    add_message("Anomaly in the fabric of world space.\n");
    simul_efun_ob = nullptr;
  }
  // Reached by a failed load as well as an error, and in both cases the driver exits.
  if (!simul_efun_ob) {
    fprintf(stderr, "The simul_efun file %s was not loaded.\n", name.c_str());
    exit(-1);
  }
}
