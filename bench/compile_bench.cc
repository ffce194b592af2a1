// Compiles every file named on the command line with the driver's compiler and prints
// "<lines> <seconds>": the source lines compiled and the time the compilations took.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "compiler/compiler.h"
#include "compiler/instrs.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "core/config.h"
#include "core/rc.h"
#include "values/stralloc.h"
#include "values/svalue.h"
#include "world/otable.h"

static const char *const CONFIG =
    "name : Bench\naddress server ip : 127.0.0.1\nmudlib directory : .\nbinary directory : .\n"
    "log directory : log\ninclude directories : include\nmaster file : master\n"
    "simulated efun file : sefun\nswap file : swap\nport number : 4000\n"
    "address server port : 4001\ntime to clean up : 600\ntime to reset : 900\n"
    "time to swap : 300\ninherit chain size : 30\nmaximum evaluation cost : 100000\n"
    "maximum array size : 15000\nmaximum buffer size : 400000\nmaximum mapping size : 15000\n"
    "maximum string length : 200000\nmaximum bits in a bitfield : 1200\n"
    "maximum byte transfer : 10000\nmaximum read file size : 200000\nreserved size : 0\n"
    "hash table size : 7001\nobject table size : 1501\n";

static double now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t); // processor time, as os.clock on the Lua side
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int main(int argc, char **argv) {
  std::string diagnostics;
  if (!load_config_text(CONFIG, diagnostics)) {
    fputs(diagnostics.c_str(), stderr);
    return 1;
  }
  max_string_length = get_config_int(CFG_MAX_STRING_LENGTH);
  init_constants();
  init_strings();
  init_otable();
  init_num_args();
  set_inc_list(get_config_str(CFG_INCLUDE_DIRS));

  long lines = 0;
  double start = now();
  for (int i = 1; i < argc; i++) {
    FILE *f = fopen(argv[i], "r");
    if (!f) {
      perror(argv[i]);
      return 1;
    }
    program *p = compile_source(argv[i], f);
    fclose(f);
    if (!p) {
      fprintf(stderr, "%s did not compile\n", argv[i]);
      return 1;
    }
    lines += total_lines;
    free_prog(p, true);
  }
  printf("%ld %.6f\n", lines, now() - start);
  return 0;
}
