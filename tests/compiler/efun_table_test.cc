// The efun definition table and the instruction table built from it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "compiler/efun_defs.h"
#include "compiler/instrs.h"
#include "compiler/program.h"
#include "test_env.h"
#include "values/svalue.h"

namespace {

// Each test begins with compiler_test_setup, which SetUp runs before the test body.
class EfunTable : public ::testing::Test {
protected:
  void SetUp() override { compiler_test_setup(); }
};

// Finds a row by a linear scan with exact strcmp, so it works even when the sort order checked
// below is broken; returns null when no name matches.
const efun_def *row_of(const char *name) {
  for (int i = 0; i < num_predefs; i++)
    if (strcmp(predefs[i].name, name) == 0) return &predefs[i];
  return nullptr;
}

// The argument lists of a row, one vector of type words per position.
std::vector<std::vector<int>> lists_of(const efun_def &d) {
  // The argument words for all rows sit one after another in efun_arg_types, each list ended by a
  // 0 word. The walk starts at arg_index and takes num_arg_lists lists. For member_array's
  // expected lists {{TYPE_ANY},{AM},{TYPE_NUMBER}}, it reads six words: three types, each followed
  // by its 0.
  std::vector<std::vector<int>> lists;
  int at = d.arg_index;
  for (int k = 0; k < d.num_arg_lists; k++) {
    std::vector<int> list;
    while (at < num_efun_arg_types && efun_arg_types[at] != 0) list.push_back(efun_arg_types[at++]);
    EXPECT_LT(at, num_efun_arg_types) << d.name << ": list " << k << " runs off the table";
    // Steps over the 0 that ends the list, so the next list starts right after it.
    at++;
    lists.push_back(list);
  }
  return lists;
}

// Checks the table's size, its strictly rising name order, and that lookup_predef maps every name
// back to its own token.
TEST_F(EfunTable, EveryNameSortedOnceAndFoundByBinarySearch) {
  ASSERT_EQ(num_predefs, 196);
  std::set<int> numbers;
  for (int i = 0; i < num_predefs; i++) {
    if (i > 0) {
      // A strict less-than: a repeated name compares equal and fails here, not only a misplaced
      // one.
      EXPECT_LT(strcmp(predefs[i - 1].name, predefs[i].name), 0) << predefs[i].name;
    }
    EXPECT_EQ(lookup_predef(predefs[i].name), predefs[i].token) << predefs[i].name;
    numbers.insert(predefs[i].token);
  }
  // 195 numbers from 84 to 278 (send_gmcp, after the original set): only "new" shares one.
  EXPECT_EQ(numbers.size(), 195u);
  EXPECT_EQ(*numbers.begin(), 84);
  EXPECT_EQ(*numbers.rbegin(), 278);
  // Both names must resolve to the same token, 89.
  EXPECT_EQ(lookup_predef("new"), 89);
  EXPECT_EQ(lookup_predef("clone_object"), 89);
  // A longer name, a differently cased one and a bare prefix must all give -1, so lookups match
  // whole names and case.
  for (const char *absent : {"", "a", "zzz", "write_", "Write", "asm", "efun"})
    EXPECT_EQ(lookup_predef(absent), -1) << absent;
}

TEST_F(EfunTable, ArgumentListsAreWellFormed) {
  for (int i = 0; i < num_predefs; i++) {
    const efun_def &d = predefs[i];
    SCOPED_TRACE(d.name);
    // With a bounded max_args, there is one list per argument position.
    if (d.max_args != -1) {
      EXPECT_EQ(d.num_arg_lists, d.max_args);
    }
    // A max_args of -1 is compared as 99, so any min_args up to 99 passes.
    EXPECT_GE(d.max_args == -1 ? 99 : d.max_args, d.min_args);
    if (d.num_arg_lists == 0) {
      EXPECT_EQ(d.arg_index, -1);
      continue;
    }
    // Rows with argument lists must point into the table; ASSERT ends the test here rather than
    // read from index -1.
    ASSERT_GE(d.arg_index, 0);
    for (const auto &list : lists_of(d)) {
      EXPECT_FALSE(list.empty());
      // The base part of a type word, under TYPE_MOD_MASK, may not exceed TYPE_ANY, and no bit
      // outside TYPE_MOD_MASK and MOD_ARRAY may be set.
      for (int t : list) EXPECT_TRUE((t & TYPE_MOD_MASK) <= TYPE_ANY && !(t & ~(TYPE_MOD_MASK | MOD_ARRAY))) << t;
    }
    // A left-out last argument is supplied by the default, so the count is fixed.
    if (d.Default) {
      EXPECT_EQ(d.min_args, d.max_args);
    }
  }
}

// Compares chosen rows field by field, with fields in the order token, min_args, max_args,
// ret_type, arg_type1, arg_type2, Default, then the argument lists. AO and AM are array-of-object
// and array-of-any type words.
TEST_F(EfunTable, RowsGivenInFull) {
  using L = std::vector<std::vector<int>>;
  const int AO = TYPE_OBJECT | MOD_ARRAY, AM = TYPE_ANY | MOD_ARRAY;
  struct row {
    const char *name;
    int number, min, max, ret, mask1, mask2, Default;
    L lists;
  } rows[] = {
      {"simul_efun", 84, 1, -1, TYPE_UNKNOWN, T_STRING, T_ANY, 0, {{TYPE_STRING}}},
      {"call_other", 85, 2, -1, TYPE_UNKNOWN, T_STRING | T_ARRAY | T_OBJECT, T_STRING | T_ARRAY, 0,
       {{TYPE_OBJECT, TYPE_STRING, AO}, {TYPE_STRING, AM}}},
      {"this_object", 87, 0, 0, TYPE_OBJECT, 0, 0, 0, {}},
      {"clone_object", 89, 1, 1, TYPE_OBJECT, T_STRING, 0, 0, {{TYPE_STRING}}},
      {"new", 89, 1, 1, TYPE_OBJECT, T_STRING, 0, 0, {{TYPE_STRING}}},
      {"sizeof", 92, 1, 1, TYPE_NUMBER, 0, 0, 0, {{TYPE_ANY}}},
      {"file_name", 94, 1, 1, TYPE_STRING, T_OBJECT, 0, F_THIS_OBJECT, {{TYPE_OBJECT}}},
      {"all_inventory", 99, 1, 1, AO, T_OBJECT, 0, F_THIS_OBJECT, {{TYPE_OBJECT}}},
      {"call_out", 100, 2, -1, TYPE_VOID, T_STRING, T_NUMBER, 0, {{TYPE_STRING}, {TYPE_NUMBER}}},
      {"member_array", 101, 2, 3, TYPE_NUMBER, 0, T_ARRAY, 0, {{TYPE_ANY}, {AM}, {TYPE_NUMBER}}},
      {"add_action", 106, 2, 3, TYPE_VOID, T_STRING, T_STRING, 0,
       {{TYPE_STRING}, {TYPE_STRING}, {TYPE_NUMBER}}},
      {"get_dir", 115, 2, 2, TYPE_STRING | MOD_ARRAY, T_STRING, T_NUMBER, F_CONST0,
       {{TYPE_STRING}, {TYPE_NUMBER}}},
      {"crc32", 152, 1, 1, TYPE_NUMBER, T_STRING | T_BUFFER, 0, 0, {{TYPE_STRING, TYPE_BUFFER}}},
      {"sort_array", 196, 3, 3, AM, T_ARRAY, T_NUMBER | T_STRING, F_THIS_OBJECT,
       {{AM}, {TYPE_NUMBER, TYPE_STRING}, {TYPE_OBJECT, TYPE_STRING}}},
      {"geteuid", 225, 1, 1, TYPE_STRING, T_OBJECT | T_FUNCTION, 0, F_THIS_OBJECT,
       {{TYPE_FUNCTION, TYPE_OBJECT}}},
      {"ed", 247, 0, 4, TYPE_VOID, T_STRING, T_STRING, 0,
       {{TYPE_STRING}, {TYPE_STRING}, {TYPE_STRING, TYPE_NUMBER}, {TYPE_NUMBER}}},
      {"acos", 252, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, {{TYPE_REAL}}},
      {"log", 255, 1, 1, TYPE_REAL, T_FLOAT, 0, 0, {{TYPE_REAL}}},
      {"filter_array", 262, 3, 4, TYPE_ANY, T_ARRAY, T_STRING, 0,
       {{AM}, {TYPE_STRING}, {TYPE_OBJECT, TYPE_STRING}, {TYPE_ANY}}},
      {"dump_prog", 273, 1, -1, TYPE_VOID, T_OBJECT, T_ANY, 0, {{TYPE_OBJECT}}},
      {"resolve", 277, 2, 2, TYPE_NUMBER, T_STRING, T_STRING, 0, {{TYPE_STRING}, {TYPE_STRING}}},
      {"send_gmcp", 278, 2, 3, TYPE_NUMBER, T_STRING, T_STRING, 0,
       {{TYPE_STRING}, {TYPE_STRING}, {TYPE_OBJECT}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const efun_def *d = row_of(r.name);
    // ASSERT leaves the whole test, so a missing name stops all later rows from being checked.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->token, r.number);
    EXPECT_EQ(d->min_args, r.min);
    EXPECT_EQ(d->max_args, r.max);
    EXPECT_EQ(d->ret_type, r.ret);
    EXPECT_EQ(d->arg_type1, r.mask1);
    EXPECT_EQ(d->arg_type2, r.mask2);
    EXPECT_EQ(d->Default, r.Default);
    EXPECT_EQ(lists_of(*d), r.lists);
  }
}

// Each Default must be F_THIS_OBJECT, F_CONST0 or 0, and both sets must match exactly: giving any
// other efun a default fails here.
TEST_F(EfunTable, ExactlyTheListedEfunsHaveDefaults) {
  std::set<std::string> this_object_default, const0_default;
  for (int i = 0; i < num_predefs; i++) {
    if (predefs[i].Default == F_THIS_OBJECT) {
      this_object_default.insert(predefs[i].name);
    } else if (predefs[i].Default == F_CONST0) {
      const0_default.insert(predefs[i].name);
    } else {
      EXPECT_EQ(predefs[i].Default, 0) << predefs[i].name;
    }
  }
  EXPECT_EQ(this_object_default,
            (std::set<std::string>{"file_name", "all_inventory", "first_inventory",
                                   "next_inventory", "clonep", "function_exists",
                                   "query_heart_beat", "sort_array", "deep_inherit_list",
                                   "inherit_list", "interactive", "in_edit", "in_input",
                                   "geteuid", "getuid"}));
  EXPECT_EQ(const0_default, (std::set<std::string>{"get_dir", "strsrch", "stat", "mud_status"}));
}

// Spot-checks names by instruction number and checks that every number up to LAST_EFUN has one.
TEST_F(EfunTable, InstructionTableNamesAndCounts) {
  struct {
    int n;
    const char *name;
  } names[] = {{1, "dup"},        {6, "-byte"},      {24, "||"},       {33, "call"},
               {53, "(void)+="},  {55, "subtract"},  {74, "-"},        {78, "(::)"},
               {79, "(:this_object(),:)"},           {83, "call_extra"}, {84, "simul_efun"},
               {89, "clone_object"}, {255, "log"},   {277, "resolve"},
               {278, "send_gmcp"}};
  for (const auto &c : names) EXPECT_STREQ(query_instr_name(c.n), c.name) << c.n;
  for (int n = 1; n <= LAST_EFUN; n++) EXPECT_NE(instrs[n].name, nullptr) << n;
  // For unnamed numbers, query_instr_name falls back to the decimal digits and get_f_name to
  // "<OTHER n>".
  for (int n : {0, 279, 300, 512}) {
    EXPECT_EQ(instrs[n].name, nullptr);
    EXPECT_STREQ(query_instr_name(n), std::to_string(n).c_str());
    EXPECT_STREQ(get_f_name(n), ("<OTHER " + std::to_string(n) + ">").c_str());
  }
  EXPECT_STREQ(get_f_name(F_SQRT), "sqrt");
  EXPECT_EQ(instrs[F_MEMBER_ARRAY].min_arg, 2);
  EXPECT_EQ(instrs[F_MEMBER_ARRAY].max_arg, 3);
  EXPECT_EQ(instrs[F_GET_DIR].Default, F_CONST0);
  EXPECT_EQ(instrs[F_CALL_OTHER].type[0], T_STRING | T_ARRAY | T_OBJECT);
}

// Numbers up to F_SQRT encode as their own single byte. Higher ones, per these cases, take
// F_CALL_EXTRA's byte 83 followed by the number minus 255: F_SEND_GMCP, 278, gives {83, 23}.
TEST_F(EfunTable, CallExtraEncoding) {
  struct {
    int n;
    std::vector<unsigned char> bytes;
  } cases[] = {{F_DUP, {1}}, {F_CALL_EXTRA, {83}}, {F_SQRT, {254}},
               {F_LOG, {83, 0}}, {F_POW, {83, 1}}, {F_RESOLVE, {83, 22}}, {F_SEND_GMCP, {83, 23}}};
  for (const auto &c : cases) {
    unsigned char out[2] = {0, 0};
    int len = encode_instruction(c.n, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + len), c.bytes) << c.n;
    // opcode_length must agree with the number of bytes that encode_instruction wrote.
    EXPECT_EQ(opcode_length(c.n), len);
  }
  // Round trip: decoding gives back the same number and consumes exactly the bytes that were
  // written.
  for (int n = 1; n <= LAST_EFUN; n++) {
    if (n == F_CALL_EXTRA) continue; // as an instruction of its own it is never emitted
    unsigned char out[2];
    int len = encode_instruction(n, out), read_len = 0;
    EXPECT_EQ(decode_instruction(out, &read_len), n);
    EXPECT_EQ(read_len, len);
  }
}

} // namespace
