// libFuzzer target: any bytes as the value text of a save-file line, read by
// restore_svalue. The input is copied into a block exactly its size, so a read past the
// text shows; a value that reads is saved again (the writer must cope with whatever the
// reader builds) and released, so leaks show too. Size-limit errors are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/main.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/errors.h"
#include "values/stralloc.h"
#include "values/svalue.h"
#include "world/save_object.h"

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
      "maximum array size : 1000\nmaximum buffer size : 400000\nmaximum mapping size : 1000\n"
      "maximum string length : 200000\nmaximum bits in a bitfield : 1200\n"
      "maximum byte transfer : 10000\nmaximum read file size : 200000\nreserved size : 0\n"
      "hash table size : 1024\nobject table size : 256\n";
  std::string diagnostics;
  if (!load_config_text(config, diagnostics)) abort();
  max_array_size = get_config_int(CFG_MAX_ARRAY_SIZE);
  max_string_length = get_config_int(CFG_MAX_STRING_LENGTH);
  init_constants();
  init_strings();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up_once();
  char *text = static_cast<char *>(xalloc(size ? size : 1));
  memcpy(text, data, size);
  svalue v = const0;
  try {
    if (restore_svalue(text, size, &v) == 0) {
      int n = svalue_save_size(&v);
      if (n > 0) {
        char *out = static_cast<char *>(xalloc(static_cast<size_t>(n)));
        if (static_cast<int>(save_svalue(&v, out) - out) + 1 != n) abort();
        xfree(out);
      }
    }
  } catch (const vesk_error &) {
    // A configured size limit: the reader has released what it built.
  }
  free_svalue(&v);
  xfree(text);
  return 0;
}
