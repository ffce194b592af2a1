// libFuzzer target: any bytes as the body of a cache file (everything between the magic
// with the run identity and the checksum), sealed with this run's header and a matching
// checksum, so that what the input meets is the loader's own checks of every item. The
// program asked for is the one the body names; a program the loader accepts is dumped
// (every table walked) and released, so leaks show.
//
// Seeds: cache files of any world (binaries/**/*.b) less their first 12 and last 8 bytes,
// e.g. `tail -c +13 room.b | head -c -8 > seeds/room`. Run it from an empty folder: the
// include and inherited names of an input are looked up there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "compiler/binaries.h"
#include "compiler/compiler.h"
#include "compiler/disassembler.h"
#include "compiler/program.h"
#include "core/malloc.h"
#include "support.h"

static void set_up_once() {
  static bool done;
  if (done) return;
  done = true;
  init_test_driver();
  static char word[] = "binaries_fuzz";
  static char *argv[] = {word, nullptr};
  init_binaries(1, argv);
}

// The name the body holds, after its include list ("" when it holds none).
static std::string stored_name(const uint8_t *data, size_t size) {
  if (size < 2) return "";
  size_t at = 2 + (data[0] | data[1] << 8);
  if (at + 2 > size) return "";
  size_t length = data[at] | data[at + 1] << 8;
  return at + 2 + length <= size ? std::string(reinterpret_cast<const char *>(data) + at + 2, length) : "";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up_once();
  std::string image(12, '\0');
  image.append(reinterpret_cast<const char *>(data), size);
  seal_binary_image(image);
  std::string name = stored_name(data, size);
  static const timespec far_future{0x7fffffff, 0};
  load_binary_image(name.c_str(), reinterpret_cast<const unsigned char *>(image.data()), image.size(),
                    far_future);
  if (prog) {
    static FILE *sink = fopen("/dev/null", "w");
    dump_program(sink, prog, true);
    free_prog(prog, true);
    prog = nullptr;
  }
  xfree(inherit_file);
  inherit_file = nullptr;
  return 0;
}
