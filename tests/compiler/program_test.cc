// The program image: the by-name tree, relocation, inheritance walks and line look-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler/functab_tree.h"
#include "compiler/program.h"
#include "core/malloc.h"
#include "test_env.h"
#include "values/stralloc.h"

namespace {

class ProgramImage : public ::testing::Test {
protected:
  // Each test starts from the shared compiler setup of the test environment.
  void SetUp() override { compiler_test_setup(); }
};

// Checks the tree below `node`: search order by address, stored balances equal to the
// height difference, and AVL shape. Returns the height.
int check_subtree(const function *f, uint16_t node, const char *low, const char *high, int *count) {
  // low and high are the bounds inherited from ancestors, and null means unbounded. std::less
  // gives a total order even on unrelated pointers, where a plain < is not guaranteed to.
  if (node == NO_INDEX) return 0;
  ++*count;
  const char *key = f[node].name;
  if (low) {
    EXPECT_TRUE(std::less<const char *>()(low, key));
  }
  if (high) {
    EXPECT_TRUE(std::less<const char *>()(key, high));
  }
  int hl = check_subtree(f, f[node].left, low, key, count);
  int hr = check_subtree(f, f[node].right, key, high, count);
  // A stored balance is the right height minus the left height, so -1 leans left.
  EXPECT_EQ(f[node].balance, hr - hl) << "node " << node;
  EXPECT_LE(std::abs(hr - hl), 1);
  return 1 + std::max(hl, hr);
}

// Owns a vector of function entries and the root of its tree. Each name is made shared and
// inserted by its index, and the destructor releases one reference per entry, duplicates included.
struct function_table {
  std::vector<function> entries;
  uint16_t root = NO_INDEX;

  explicit function_table(const std::vector<std::string> &names) : entries(names.size()) {
    for (size_t i = 0; i < names.size(); i++) {
      entries[i] = function{};
      entries[i].name = make_shared_string(names[i].c_str());
      add_function(entries.data(), &root, static_cast<int>(i));
    }
  }
  ~function_table() {
    for (function &f : entries) free_string(f.name);
  }
};

// With the first 300 names repeated at indices 1500 to 1799, the count stays 1500, and each lookup
// returns the first index i, not the duplicate's.
TEST_F(ProgramImage, TreeStaysBalancedAndFindsLowestIndex) {
  // Ascending, descending and shuffled insertion orders exercise all four rotations.
  std::vector<std::string> names;
  for (int i = 0; i < 1500; i++) names.push_back("fn_" + std::to_string(i));
  std::vector<std::string> shuffled = names;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::string> descending(names.rbegin(), names.rend());
  for (const auto *order : {&names, &descending, &shuffled}) {
    // Every name a second time at a higher index: those inserts change nothing.
    std::vector<std::string> with_duplicates = *order;
    with_duplicates.insert(with_duplicates.end(), order->begin(), order->begin() + 300);
    function_table table(with_duplicates);
    int count = 0;
    int height = check_subtree(table.entries.data(), table.root, nullptr, nullptr, &count);
    EXPECT_EQ(count, 1500);
    EXPECT_LE(height, 16); // 1.44 * log2(1502)
    for (size_t i = 0; i < order->size(); i++) {
      // Lookup compares shared-string addresses, so the name is first turned into the pointer its
      // shared string has.
      char *shared = findstring((*order)[i].c_str());
      EXPECT_EQ(lookup_function(table.entries.data(), table.root, shared), static_cast<int>(i));
    }
  }
}

TEST_F(ProgramImage, LookupOfUnsharedOrUnknownName) {
  function_table table({"create", "reset", "init"});
  // A name that was never made shared cannot match any entry, and heart_beat is shared but not in
  // the table; both give -1.
  EXPECT_EQ(lookup_function(table.entries.data(), table.root, findstring("never_made_shared_xyz")), -1);
  char *other = make_shared_string("heart_beat");
  EXPECT_EQ(lookup_function(table.entries.data(), table.root, other), -1);
  free_string(other);
  function_table empty({});
  // An empty table keeps the root at NO_INDEX, and lookup in it fails without touching any entry.
  EXPECT_EQ(empty.root, NO_INDEX);
  EXPECT_EQ(lookup_function(empty.entries.data(), empty.root, findstring("create")), -1);
}

// Modifiers print before the type word in one fixed order (static varargs, then nomask private
// protected public), whatever the bit order. An array adds " * " after the type, and every result
// ends with a blank.
TEST_F(ProgramImage, TypeWordsPrint) {
  struct {
    int type;
    const char *text;
  } cases[] = {
      {TYPE_UNKNOWN, "unknown "},
      {TYPE_NUMBER, "int "},
      {TYPE_ANY | MOD_ARRAY, "mixed * "},
      {TYPE_REAL, "float "},
      {TYPE_STRING | MOD_STATIC | MOD_VARARGS, "static varargs string "},
      {TYPE_OBJECT | MOD_ARRAY | MOD_PUBLIC | MOD_PRIVATE | MOD_NOMASK | MOD_PROTECTED,
       "nomask private protected public object * "},
      {TYPE_BUFFER, "buffer "},
  };
  for (const auto &c : cases) EXPECT_EQ(type_to_string(c.type), c.text);
}

// A program with the given function names; code bytes 0..code_size-1.
program *make_program(const std::vector<const char *> &functions, int code_size, int num_inherited) {
  // The block has room for two strings and one variable name, filled below, and code bytes 0 to
  // code_size-1 so a relocation can be checked byte by byte.
  program *p = allocate_program_block(code_size, static_cast<int>(functions.size()), 2, 1, num_inherited);
  for (int i = 0; i < code_size; i++) p->program[i] = static_cast<char>(i);
  for (size_t i = 0; i < functions.size(); i++) {
    p->functions[i].name = make_shared_string(functions[i]);
    add_function(p->functions, &p->function_root, static_cast<int>(i));
  }
  p->strings[0] = make_shared_string("hello");
  p->strings[1] = make_shared_string("world");
  p->variable_names[0].name = make_shared_string("count");
  p->name = string_copy("obj/thing.c");
  p->id_number = get_id_number();
  return p;
}

// allocate_program_block places every table inside the one block after its header, 8-byte aligned,
// and adds the block to the totals. locate_out makes the inner pointers relative so a plain memcpy
// can move the block, and locate_in rebases them at the new address. The name and line_numbers
// live in separate allocations and come back unchanged.
TEST_F(ProgramImage, BlockLayoutAndRelocation) {
  int64_t blocks = total_num_prog_blocks, bytes = total_prog_block_size;
  program *p = make_program({"create", "reset"}, 13, 0);
  EXPECT_EQ(p->inherit, nullptr);
  EXPECT_EQ(p->num_inherited, 0);
  EXPECT_EQ(p->heart_beat, -1);
  EXPECT_EQ(p->line_swap_index, -1);
  for (const void *table : {static_cast<const void *>(p->functions), static_cast<const void *>(p->strings),
                            static_cast<const void *>(p->variable_names)}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 8, 0u);
    EXPECT_GT(static_cast<const char *>(table), reinterpret_cast<char *>(p));
    EXPECT_LT(static_cast<const char *>(table), reinterpret_cast<char *>(p) + p->total_size);
  }
  EXPECT_EQ(total_num_prog_blocks, blocks + 1);
  EXPECT_EQ(total_prog_block_size, bytes + p->total_size);

  p->line_numbers = static_cast<uint16_t *>(xalloc(3 * sizeof(uint16_t)));
  p->line_numbers[0] = 3;
  char *name = p->name;
  uint16_t *lines = p->line_numbers;

  // Out of place, copied to another address, back in: everything reads the same.
  locate_out(p);
  EXPECT_EQ(p->inherit, nullptr);
  program *moved = static_cast<program *>(xalloc(p->total_size));
  memcpy(moved, p, p->total_size);
  // Only the raw memory is released: moved now refers to the same strings and tables, and it is
  // freed properly below.
  xfree(p);
  locate_in(moved);
  EXPECT_EQ(moved->name, name);
  EXPECT_EQ(moved->line_numbers, lines);
  EXPECT_EQ(moved->inherit, nullptr);
  for (int i = 0; i < 13; i++) EXPECT_EQ(moved->program[i], static_cast<char>(i));
  EXPECT_GT(moved->program, reinterpret_cast<char *>(moved));
  EXPECT_EQ(lookup_function(moved->functions, moved->function_root, findstring("reset")), 1);
  EXPECT_STREQ(moved->strings[1], "world");
  EXPECT_STREQ(moved->variable_names[0].name, "count");
  free_program_block(moved, true);
  // Freeing the block returns both totals exactly to their starting values.
  EXPECT_EQ(total_num_prog_blocks, blocks);
  EXPECT_EQ(total_prog_block_size, bytes);
}

TEST_F(ProgramImage, IdNumbersStartAboveZeroAndIncrease) {
  uint32_t a = get_id_number(), b = get_id_number();
  EXPECT_GT(a, 0u);
  // Consecutive calls differ by one, so each program gets a distinct number.
  EXPECT_EQ(b, a + 1);
}

// Trace for index 3 of top: f is inherited, index 3-2=1 in middle, which in turn inherits it from
// index 0 of base. The offsets add up along the way: functions 2+1=3, variables 5+2=7. Index 4 (g)
// stops in middle at its own g, index 2, with offsets 2 and 5.
TEST_F(ProgramImage, ResolveWalksTheInheritChain) {
  // base: f0 g1. middle inherits base at function offset 1, variable offset 2, and
  // overrides g. top inherits middle at function offset 2, variable offset 5.
  program *base = make_program({"f", "g"}, 4, 0);
  program *middle = make_program({"h", "f", "g"}, 4, 1);
  middle->inherit[0] = {base, 1, 2};
  middle->functions[1].flags = FUNC_INHERITED;
  middle->functions[1].offset = 0;
  middle->functions[1].inherited_index = 0;
  middle->functions[2].offset = 3; // its own g
  program *top = make_program({"x", "y", "h", "f", "g"}, 4, 1);
  top->inherit[0] = {middle, 2, 5};
  for (int i = 2; i < 5; i++) {
    top->functions[i].flags = FUNC_INHERITED;
    top->functions[i].offset = 0;
    top->functions[i].inherited_index = static_cast<uint16_t>(i - 2);
  }
  struct {
    int index;
    program *prog;
    int func, fio, vio;
  } cases[] = {{0, top, 0, 0, 0}, {2, middle, 0, 2, 5}, {3, base, 0, 3, 7}, {4, middle, 2, 2, 5}};
  for (const auto &c : cases) {
    resolved_function r = resolve_function(top, c.index);
    EXPECT_EQ(r.prog, c.prog) << c.index;
    EXPECT_EQ(r.func, &c.prog->functions[c.func]) << c.index;
    EXPECT_EQ(r.function_index_offset, c.fio) << c.index;
    EXPECT_EQ(r.variable_index_offset, c.vio) << c.index;
  }
  for (program *p : {top, middle, base}) free_program_block(p, true);
}

TEST_F(ProgramImage, LineOfOffsetNeverReadsPastTheTable) {
  // Lines 1..4 end at offsets 3, 3, 10, 12; element 0 is the count (5).
  std::vector<uint16_t> table = {5, 3, 3, 10, 12};
  // Guard values behind the table would be found if the search read past it.
  table.push_back(0xffff);
  struct {
    int offset, line;
  } cases[] = {{0, 1}, {3, 1}, {4, 3}, {10, 3}, {11, 4}, {12, 4}, {13, 0}, {60000, 0}};
  for (const auto &c : cases) EXPECT_EQ(line_of_offset(table.data(), c.offset), c.line) << c.offset;
  uint16_t only_count[] = {1};
  EXPECT_EQ(line_of_offset(only_count, 0), 0);
  EXPECT_EQ(line_of_offset(nullptr, 5), 0);
}

} // namespace
