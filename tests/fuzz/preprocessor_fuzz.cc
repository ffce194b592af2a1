// libFuzzer target: any bytes as the source of a main file, run through the preprocessor
// and lexer to the end of input. Included files are looked up in the working directory,
// so run it from an empty one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "compiler/compiler_shared.h"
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
  static char name[] = "fuzz.c";
  current_file = name;
  num_parse_error = 0;
  start_new_file(source);
  for (int token; (token = yylex()) != 0;)
    if (token == L_STRING || token == L_IDENTIFIER) xfree(yylval.string);
  end_new_file();
  free_areas();
  fclose(source);
  current_file = nullptr;
  return 0;
}
