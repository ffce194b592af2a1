/*
 * Builds the test world's configuration text and brings up the process-wide tables that unit tests
 * need. init_test_driver parses that text, copies its settings, then calls init_test_tables. Each
 * of the two runs its body at most once per process through its own static flag, so repeated calls
 * from many fixtures cost nothing. The tables are built from whatever configuration is loaded when
 * init_test_tables first runs. The sanitizer hook lets failed allocations return null instead of
 * ending the process.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "compiler/instrs.h"
#include "core/rc.h"
#include "world/otable.h"
#include "values/stralloc.h"
#include "values/svalue.h"

std::string test_config_text(const std::string &extra) {
  return extra +
         "name : Test World\n"
         "address server ip : 127.0.0.1\n"
         "mudlib directory : .\n"
         "binary directory : .\n"
         "log directory : /log\n"
         "include directories : /include\n"
         "save binaries directory : /binaries\n"
         "master file : /secure/master\n"
         "simulated efun file : /secure/simul_efun\n"
         "swap file : /tmp/orvik-test.swap\n"
         "debug log file : debug.log\n"
         "default error message : Something went wrong.\n"
         "default fail message : What?\n"
         "port number : 4000\n"
         "address server port : 4001\n"
         "time to clean up : 3600\n"
         "time to reset : 1800\n"
         "time to swap : 900\n"
         "inherit chain size : 30\n"
         "maximum evaluation cost : 500000\n"
         "maximum array size : 15000\n"
         "maximum buffer size : 400000\n"
         "maximum mapping size : 15000\n"
         "maximum string length : 200000\n"
         "maximum bits in a bitfield : 1200\n"
         "maximum byte transfer : 10000\n"
         "maximum read file size : 200000\n"
         "reserved size : 0\n"
         "hash table size : 7001\n"
         "object table size : 1501\n";
}

void init_test_tables() {
  // The flag is set before the work, so a second call returns at once even if the first is still
  // under way.
  static bool done;
  if (done) return;
  done = true;
  init_constants();
  init_strings();
  init_otable();
  init_num_args();
}

void init_test_driver() {
  static bool done;
  if (done) return;
  done = true;
  std::string diagnostics;
  // A refused configuration stops the whole test binary, since every later test depends on the
  // paths and limits it sets.
  if (!load_config_text(test_config_text(), diagnostics)) {
    fprintf(stderr, "test configuration refused: %s", diagnostics.c_str());
    abort();
  }
  // Settings are copied before the tables are made, because the tables take their sizes and limits
  // from the configuration loaded at that moment.
  copy_config_settings();
  init_test_tables();
}

// Allocation failures are part of what the tests exercise: let malloc return null.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
