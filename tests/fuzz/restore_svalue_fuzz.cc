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
#include "support.h"
#include "interpreter/errors.h"
#include "values/stralloc.h"
#include "values/svalue.h"
#include "world/save_object.h"

static void set_up_once() {
  static bool done;
  if (done) return;
  done = true;
  init_test_driver();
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
