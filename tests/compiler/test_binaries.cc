// The compiled-program cache in one process: a program saved and loaded again is the same
// program, and no damage to its file is taken for a program. Every cut and every flipped
// bit falls back to compiling; with the checksum made to match again, every changed byte
// is either refused by the file's own checks or gives a program that can be dumped whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/binaries.h"
#include "compiler/compiler.h"
#include "compiler/disassembler.h"
#include "compiler/functab_tree.h"
#include "compiler/program.h"
#include "core/malloc.h"
#include "test_env.h"
#include "values/stralloc.h"
#include "world/object.h"
#include "world/otable.h"

namespace {

// Every kind of instruction whose operands the loader checks: strings, globals with an
// initialiser, locals, calls, the two loop shortcuts, catch, the three kinds of switch
// table (with a range and the label 0), an inherited program and an include.
const char *const BASE = "int counter = 3;\nint bump(int n) { counter += n; return counter; }\n";
const char *const SOURCE = R"(#pragma save_binary
#include "defs.h"
inherit "/t/base";
string *names = ({ "a", "b" });
mapping ages = ([ "x": 1, "y": 2 ]);
float ratio = 1.5;
string kind(mixed s) {
    switch (s) {
    case "apple": return "fruit";
    case "oak": return "tree";
    case 0: return "nothing";
    case "salmon": return "fish";
    default: return "?";
    }
}
int dense(int n) { switch (n) { case 1: return 10; case 2: return 20; case 3: return 30; } return 0; }
int sparse(int n) {
    switch (n) { case -5: return 1; case 100..200: return 2; case 9999: return 3; default: return 4; }
}
int loops(int k) {
    int i, s, limit;
    limit = k;
    for (i = 0; i < 10; i++) s += i;
    for (i = 0; i < limit; i++) s += bump(i);
    while (k--) s++;
    return s && (s > 3 || s < -3) ? s : -s;
}
string scan(string text) {
    int a;
    string b, err;
    sscanf(text, "%d %s", a, b);
    err = catch(error("boom"));
    return sprintf("%d %s %s %O", a, b, err, names + ({ ratio }));
}
string all() { return kind("oak") + dense(2) + sparse(150) + loops(3) + scan("7 up") + LABEL; }
)";

// What `print` writes to the stream it is given.
template <typename Print> std::string printed(Print print) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  print(f);
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

std::string dump(const program *p) {
  return printed([&](FILE *f) { dump_program(f, p, true); });
}

void write_file(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const timespec far_future{INT_MAX, 0};

class Binaries : public ::testing::Test {
protected:
  static void SetUpTestSuite() { compiler_test_setup("Testmud"); }

  void SetUp() override {
    char tmpl[] = "/tmp/orvik-binaries-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    mkdir("binaries", 0700);
    mkdir("t", 0700);
    static char word[] = "unit_tests";
    static char *argv[] = {word, nullptr};
    init_binaries(1, argv);

    base = compile_file_named("t/base.c", BASE);
    ASSERT_NE(base, nullptr);
    base_object = static_cast<object *>(xalloc(sizeof(object)));
    memset(static_cast<void *>(base_object), 0, sizeof(object));
    base_object->ref = 1;
    base_object->name = string_copy("t/base");
    base_object->prog = base;
    enter_object_hash(base_object);

    write_file("t/defs.h", "#define LABEL \"!\"\n");
    compiled = compile_file_named("t/rich.c", SOURCE);
    ASSERT_NE(compiled, nullptr);
    image = read_file("binaries/t/rich.b");
    ASSERT_GT(image.size(), 100u);
  }

  void TearDown() override {
    if (compiled) free_prog(compiled, true);
    remove_object_hash(base_object);
    free_prog(base, true);
    xfree(base_object->name);
    xfree(base_object);
    ASSERT_EQ(chdir(home), 0);
    std::filesystem::remove_all(dir);
  }

  static program *compile_file_named(const char *name, const char *source) {
    write_file(name, source);
    FILE *f = fopen(name, "r");
    program *p = compile_source(name, f);
    fclose(f);
    return p;
  }

  // Loads an image; a program it gives is dumped (every table walked) and released.
  // 1 when it gave one.
  static int load(const std::string &bytes) {
    int result = load_binary_image("t/rich.c", reinterpret_cast<const unsigned char *>(bytes.data()),
                                   bytes.size(), far_future);
    if (result && !prog) { // an inherited program to load first: not taken here
      xfree(inherit_file);
      inherit_file = nullptr;
      return 0;
    }
    if (prog) {
      EXPECT_FALSE(dump(prog).empty());
      free_prog(prog, true);
      prog = nullptr;
    }
    return result;
  }

  std::string dir;
  char home[4096];
  program *base = nullptr, *compiled = nullptr;
  object *base_object = nullptr;
  std::string image;
};

TEST_F(Binaries, ALoadedProgramIsTheCompiledOne) {
  ASSERT_EQ(load_binary("t/rich.c"), 1);
  program *loaded = prog;
  prog = nullptr;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(dump(loaded), dump(compiled));
  EXPECT_NE(loaded->id_number, compiled->id_number);
  EXPECT_EQ(loaded->inherit[0].prog, base);
  // The by-name tree is built again: every name finds the entry it found before.
  for (int i = 0; i < compiled->num_functions; i++) {
    const char *name = compiled->functions[i].name;
    EXPECT_EQ(lookup_function(loaded->functions, loaded->function_root, name),
              lookup_function(compiled->functions, compiled->function_root, name))
        << name;
  }
  EXPECT_EQ(memcmp(loaded->line_numbers, compiled->line_numbers, compiled->line_numbers[0] * 2), 0);
  free_prog(loaded, true);
}

TEST_F(Binaries, EveryCutAndEveryFlippedBitFallsBack) {
  ASSERT_EQ(load(image), 1);
  for (size_t size = 0; size < image.size(); size++) ASSERT_EQ(load(image.substr(0, size)), 0) << size;
  for (size_t at = 0; at < image.size(); at++)
    for (int bit = 0; bit < 8; bit++) {
      std::string damaged = image;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      ASSERT_EQ(load(damaged), 0) << at << " " << bit;
    }
}

TEST_F(Binaries, ChangedBytesBehindAMatchingChecksumAreCheckedOrHarmless) {
  std::string body = image.substr(0, image.size() - 8);
  int refused = 0, taken = 0;
  for (size_t at = 12; at < body.size(); at++)
    for (int mask : {0x01, 0x80, 0xff}) {
      std::string changed = body;
      changed[at] = static_cast<char>(changed[at] ^ mask);
      seal_binary_image(changed);
      (load(changed) ? taken : refused)++;
    }
  // Both happen: a number operand or a text may change, a table's place may not.
  EXPECT_GT(refused, 0);
  EXPECT_GT(taken, 0);
}

// Where the program block starts in a cache image: after the header, the include list,
// the name and the block size.
size_t block_start(const std::string &image) {
  uint16_t includes, name;
  memcpy(&includes, image.data() + 12, 2);
  memcpy(&name, image.data() + 14 + includes, 2);
  return 14 + includes + 2 + name + 4;
}

// The code offset of the first instruction whose disassembly line holds `text`.
int first_instruction(const program *p, const char *text) {
  std::string all = printed([&](FILE *f) { disassemble(f, p, 0, p->program_size); });
  size_t at = all.find(text);
  size_t line = all.rfind('\n', at) + 1;
  return at == std::string::npos ? -1 : static_cast<int>(strtol(all.c_str() + line, nullptr, 16));
}

TEST_F(Binaries, ItemsOutOfPlaceOrRangeAreRefused) {
  const program *p = compiled;
  size_t block = block_start(image);
  auto in_block = [&](const void *field) {
    return block + static_cast<size_t>(static_cast<const char *>(field) - reinterpret_cast<const char *>(p));
  };
  int string_at = first_instruction(p, ": string ");
  int local_at = first_instruction(p, ": local LV");
  ASSERT_GE(string_at, 0);
  ASSERT_GE(local_at, 0);
  int defined = -1, inherited = -1;
  for (int i = 0; i < p->num_functions; i++)
    (p->functions[i].flags & FUNC_INHERITED ? inherited : defined) = i;
  ASSERT_GE(defined, 0);
  ASSERT_GE(inherited, 0);
  // The instruction map ends the image, before the checksum: one bit per byte of code.
  size_t map = image.size() - 8 - (p->program_size + 7) / 8;
  size_t mark = map + static_cast<size_t>(string_at / 8);
  uint32_t unmarked = static_cast<uint8_t>(image[mark]) & ~(1u << (string_at % 8));
  struct {
    const char *what;
    size_t at;
    uint32_t value;
    size_t size;
  } cases[] = {
      {"the function table's place", in_block(&p->functions),
       8u + static_cast<uint32_t>(reinterpret_cast<const char *>(p->functions) -
                                  reinterpret_cast<const char *>(p)),
       4},
      {"a table's length", in_block(&p->num_strings), p->num_strings + 1u, 2},
      {"the heart_beat index", in_block(&p->heart_beat), p->num_functions, 4},
      {"a string index", in_block(p->program + string_at + 1), p->num_strings, 2},
      {"a local", in_block(p->program + local_at + 1), 200, 1},
      {"the jump into the middle of itself", in_block(p->program + 1), 1, 2},
      {"a function's entry past the code", in_block(&p->functions[defined].offset), p->program_size, 2},
      {"an inherited function's index", in_block(&p->functions[inherited].inherited_index),
       base->num_functions, 2},
      {"a variable's type", in_block(&p->variable_names[0].type), MOD_BAD, 2},
      {"an instruction left out of the map", mark, unmarked, 1},
      {"a mark inside an instruction", map, static_cast<uint32_t>(static_cast<uint8_t>(image[map]) | 2), 1},
  };
  for (const auto &c : cases) {
    std::string changed = image.substr(0, image.size() - 8);
    memcpy(&changed[c.at], &c.value, c.size);
    ASSERT_NE(changed, image.substr(0, image.size() - 8)) << c.what;
    seal_binary_image(changed);
    EXPECT_EQ(load(changed), 0) << c.what;
  }
}

} // namespace
