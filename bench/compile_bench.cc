// Compiles every file named on the command line with the driver's compiler and prints
// "<lines> <seconds>": the source lines compiled and the time the compilations took.
//
// bench_compile --cache DIR PLAIN... -- CACHED... compares the compiled-program cache with
// the compiler: the CACHED files (the PLAIN ones under #pragma save_binary) are compiled
// once, which saves them in DIR; then, best of five rounds in processor time, the PLAIN
// files are compiled and the CACHED ones loaded from the cache. It prints
// "<programs> <compile seconds> <load seconds>".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "compiler/binaries.h"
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

static double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

static program *compile_named(const char *name) {
  FILE *f = fopen(name, "r");
  if (!f) {
    perror(name);
    exit(1);
  }
  program *p = compile_source(name, f);
  fclose(f);
  if (!p) {
    fprintf(stderr, "%s did not compile\n", name);
    exit(1);
  }
  return p;
}

static int cache_bench(int argc, char **argv) {
  std::vector<const char *> plain, cached;
  bool after = false;
  for (int i = 3; i < argc; i++) {
    if (std::string(argv[i]) == "--")
      after = true;
    else
      (after ? cached : plain).push_back(argv[i]);
  }
  init_binaries(argc, argv);
  for (const char *name : cached) free_prog(compile_named(name), true);
  double best_compile = 1e30, best_load = 1e30;
  for (int round = 0; round < 5; round++) {
    double start = cpu_now();
    for (const char *name : plain) free_prog(compile_named(name), true);
    double middle = cpu_now();
    for (const char *name : cached) {
      if (!load_binary(name) || !prog) {
        fprintf(stderr, "%s did not load from the cache\n", name);
        return 1;
      }
      free_prog(prog, true);
    }
    double end = cpu_now();
    best_compile = std::min(best_compile, middle - start);
    best_load = std::min(best_load, end - middle);
  }
  printf("%zu %.6f %.6f\n", cached.size(), best_compile, best_load);
  return 0;
}

int main(int argc, char **argv) {
  bool cache = argc > 2 && std::string(argv[1]) == "--cache";
  std::string config = CONFIG;
  if (cache) config += std::string("save binaries directory : ") + argv[2] + "\n";
  std::string diagnostics;
  if (!load_config_text(config, diagnostics)) {
    fputs(diagnostics.c_str(), stderr);
    return 1;
  }
  max_string_length = get_config_int(CFG_MAX_STRING_LENGTH);
  init_constants();
  init_strings();
  init_otable();
  init_num_args();
  set_inc_list(get_config_str(CFG_INCLUDE_DIRS));
  if (cache) return cache_bench(argc, argv);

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
