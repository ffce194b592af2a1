// libFuzzer target: any bytes as the source of a main file, compiled: preprocessor,
// parser and code generation. A program that compiles is released again, so leaks show.
// Included files are looked up in the working directory, so run it from an empty one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "compiler/compiler.h"
#include "compiler/compiler_shared.h"
#include "compiler/program.h"
#include "world/otable.h"
#include "compiler/instrs.h"
#include "compiler/lex.h"
#include "core/main.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "values/stralloc.h"
#include "values/svalue.h"

static void set_up_once() {
  static bool done;
  if (done) return;
  done = true;
  std::string config =
      "name : Fuzz\naddress server ip : 127.0.0.1\nmudlib directory : .\nbinary directory : .\n"
      "log directory : log\ninclude directories : include\nmaster file : master\n"
      "simulated efun file : sefun\nswap file : swap\nport number : 4000\n"
      "address server port : 4001\ntime to clean up : 600\ntime to reset : 900\n"
      "time to swap : 300\ninherit chain size : 30\nmaximum evaluation cost : 100000\n"
      "maximum array size : 15000\nmaximum buffer size : 400000\nmaximum mapping size : 15000\n"
      "maximum string length : 200000\nmaximum bits in a bitfield : 1200\n"
      "maximum byte transfer : 10000\nmaximum read file size : 200000\nreserved size : 0\n"
      "hash table size : 1024\nobject table size : 256\n";
  std::string diagnostics;
  if (!load_config_text(config, diagnostics)) abort();
  max_string_length = get_config_int(CFG_MAX_STRING_LENGTH);
  init_constants();
  init_strings();
  init_num_args();
  set_inc_list(get_config_str(CFG_INCLUDE_DIRS));
  init_otable();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up_once();
  if (size == 0) return 0;
  FILE *source = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!source) return 0;
  // Compile errors are expected: keep them off the fuzzer's own error stream.
  // (Set ORVIK_FUZZ_VERBOSE to see them, and a crash report made inside a compilation.)
  static int null_fd = getenv("ORVIK_FUZZ_VERBOSE") ? dup(2) : open("/dev/null", O_WRONLY);
  int saved = dup(2);
  dup2(null_fd, 2);
  program *p = compile_source("fuzz.c", source);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  if (p) free_prog(p, true);
  fclose(source);
  return 0;
}
