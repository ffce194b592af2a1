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
#include "support.h"
#include "values/stralloc.h"
#include "values/svalue.h"

static void set_up_once() {
  static bool done;
  if (done) return;
  done = true;
  init_test_driver();
  set_inc_list(get_config_str(CFG_INCLUDE_DIRS));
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
