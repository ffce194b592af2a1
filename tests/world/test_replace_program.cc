// Program replacement: finding the inherited program and its variables, the wait until
// the next loop pass, and what the object keeps afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/instrs.h"
#include "compiler/program.h"
#include "compiler/test_env.h"
#include "core/config.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/mstring.h"
#include "values/svalue.h"
#include "world/object.h"
#include "world/replace_program.h"
#include "world_fixture.h"

namespace {

// base: a b; mid inherits base and adds c; other: o; top inherits other and mid and adds
// t. So top's variables are o a b c t.
class ReplaceProgram : public ::testing::Test {
protected:
  // SetUp records the array and program-block counts so TearDown can check that replacement freed
  // exactly what it should. The object gets top's five variables, o a b c t: an array, 10, "kept",
  // an array and 5.
  void SetUp() override {
    compiler_test_setup();
    copy_config_settings();
    saved_sp = sp;
    arrays_before = num_arrays;
    progs_before = total_num_prog_blocks;
    base = make_test_program("base.c", 2);
    mid = make_test_program("mid.c", 1, {base});
    other = make_test_program("other.c", 1);
    program *top = make_test_program("room/top.c", 1, {other, mid});
    // Passing true drops the test's own reference, so top holds mid and other alone. base keeps
    // the test's reference until TearDown.
    free_prog(mid, true); // held by top alone from now on
    free_prog(other, true);
    ob = make_test_object("room/top", top);
    ob->variables[0] = {T_ARRAY, 0, {.vec = allocate_array(3)}};
    ob->variables[1] = {T_NUMBER, 0, {.number = 10}};
    ob->variables[2] = {T_STRING, STRING_MALLOC, {.string = mstring_copy("kept")}};
    ob->variables[3] = {T_ARRAY, 0, {.vec = allocate_array(2)}};
    ob->variables[4] = {T_NUMBER, 0, {.number = 5}};
    current_object = ob;
  }
  void TearDown() override {
    current_object = nullptr;
    // Running the pass here applies or drops any record a test left pending before the object is
    // released.
    replace_programs();
    release_test_object(ob);
    free_prog(base, true);
    EXPECT_EQ(sp, saved_sp);
    EXPECT_EQ(num_arrays, arrays_before);
    EXPECT_EQ(total_num_prog_blocks, progs_before);
  }
  void replace(const char *name) {
    svalue arg = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(name)}};
    push_svalue(&arg);
    f_replace_program(1, F_REPLACE_PROGRAM);
    pop_stack();
  }
  // The error text of a replace that fails.
  std::string refused(const char *name) {
    svalue arg = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(name)}};
    push_svalue(&arg);
    std::string message = "<no error>";
    try {
      f_replace_program(1, F_REPLACE_PROGRAM);
    } catch (const vesk_error &) {
      message = error_text;
    }
    pop_stack();
    return message;
  }

  svalue *saved_sp = nullptr;
  int arrays_before = 0;
  int64_t progs_before = 0;
  program *base = nullptr, *mid = nullptr, *other = nullptr;
  object *ob = nullptr;
};

TEST_F(ReplaceProgram, KeepsTheInheritedVariablesFromTheNextPass) {
  program *own = ob->prog;
  int64_t object_memory_before = tot_alloc_object_size;
  replace("/base");
  // Nothing changes while the evaluation that asked runs on.
  EXPECT_EQ(ob->prog, own);
  EXPECT_EQ(ob->variables[4].u.number, 5);
  // The arrays in o and c are still alive.
  EXPECT_EQ(num_arrays, arrays_before + 2);

  replace_programs();
  EXPECT_EQ(obj_list_replace, nullptr);
  EXPECT_EQ(ob->prog, base);
  // base now has two references: the test's and the object's.
  EXPECT_EQ(base->ref, 2) << "the test's and the object's";
  // a and b move to slots 0 and 1, and every slot after them reads as null.
  EXPECT_EQ(ob->variables[0].type, T_NUMBER);
  EXPECT_EQ(ob->variables[0].u.number, 10);
  ASSERT_EQ(ob->variables[1].type, T_STRING);
  EXPECT_STREQ(ob->variables[1].u.string, "kept");
  for (int i = 2; i < 5; i++) EXPECT_TRUE(nullp(&ob->variables[i])) << i;
  EXPECT_EQ(num_arrays, arrays_before) << "the dropped variables are released";
  // top, mid and other are freed; only base is left of the programs this test made.
  EXPECT_EQ(total_num_prog_blocks, progs_before + 1) << "only base is left";
  EXPECT_EQ(ob->flags & (O_CLONE | O_VIRTUAL), O_CLONE | O_VIRTUAL);
  EXPECT_EQ(ob->ref, 1);
  // Five variables shrink to two, so the object's accounted size falls by three svalues. The
  // global is then put back to its value from before the replacement.
  EXPECT_EQ(object_memory_before - tot_alloc_object_size, static_cast<int64_t>(3 * sizeof(svalue)));
  tot_alloc_object_size = object_memory_before;
}

// A leading slash and the .c suffix are both optional. var_offset is the index of the program's
// first variable in top: other starts at 0, and base and mid both start at 1, at a.
TEST_F(ReplaceProgram, NameFormsAndOffsets) {
  struct {
    const char *name;
    const char *found;
    int first_variable;
  } cases[] = {
      {"base", "base.c", 1}, {"/base.c", "base.c", 1}, {"base.c", "base.c", 1},
      {"mid", "mid.c", 1},   {"other", "other.c", 0},
  };
  for (const auto &c : cases) {
    replace(c.name);
    ASSERT_NE(obj_list_replace, nullptr) << c.name;
    EXPECT_STREQ(obj_list_replace->new_prog->name, c.found) << c.name;
    EXPECT_EQ(obj_list_replace->var_offset, c.first_variable) << c.name;
    EXPECT_EQ(obj_list_replace->next, nullptr) << "one record per object";
  }
}

TEST_F(ReplaceProgram, TheSecondCallWins) {
  replace("base");
  replace("mid");
  replace_programs();
  // mid's three variables are a, b and c, taken from offsets 1 to 3: a holds 10 and c holds the
  // array.
  EXPECT_EQ(ob->prog->num_variables, 3);
  EXPECT_STREQ(ob->prog->name, "mid.c");
  EXPECT_EQ(ob->variables[0].u.number, 10);
  EXPECT_EQ(ob->variables[2].type, T_ARRAY) << "c kept its value";
}

TEST_F(ReplaceProgram, Refusals) {
  const std::string not_inherited = "*program to replace the current with has to be inherited\n";
  EXPECT_EQ(refused("nowhere"), not_inherited);
  // A prefix such as bas does not match either.
  EXPECT_EQ(refused("room/top"), not_inherited) << "its own program is not inherited";
  EXPECT_EQ(refused("bas"), not_inherited);

  current_object = nullptr;
  EXPECT_EQ(refused("base"), "*replace_program called with no current object\n");

  // The object inherits base, so only the simul_efun check can refuse it.
  object *sefun = make_test_object("secure/sefun", make_test_program("secure/sefun.c", 0, {base}));
  current_object = simul_efun_ob = sefun;
  EXPECT_EQ(refused("base"), "*replace_program on simul_efun object\n");
  simul_efun_ob = nullptr;
  release_test_object(sefun);
  EXPECT_EQ(obj_list_replace, nullptr);
}

TEST_F(ReplaceProgram, DestructedObjectIsLeftAlone) {
  program *own = ob->prog;
  replace("base");
  // Replacing a destructed object only drops the record and its reference; the program is left as
  // it was.
  EXPECT_EQ(ob->ref, 2) << "the pending record holds the object";
  ob->flags |= O_DESTRUCTED;
  replace_programs();
  EXPECT_EQ(ob->prog, own);
  EXPECT_EQ(ob->ref, 1);
  EXPECT_EQ(obj_list_replace, nullptr);
}

TEST_F(ReplaceProgram, AShadowLeavesItsChain) {
  object *victim = make_test_object("victim", nullptr);
  object *outer = make_test_object("outer", nullptr);
  victim->shadowed = ob;
  ob->shadowing = victim;
  ob->shadowed = outer;
  outer->shadowing = ob;
  replace("base");
  replace_programs();
  // The shadow chain was outer, then ob, then victim. With ob taken out, outer shadows victim
  // directly.
  EXPECT_EQ(victim->shadowed, outer);
  EXPECT_EQ(outer->shadowing, victim);
  EXPECT_EQ(ob->shadowing, nullptr);
  EXPECT_EQ(ob->shadowed, nullptr);
  release_test_object(victim);
  release_test_object(outer);
}

// A chain of diamonds: every level has two programs that both inherit the two of the
// next level. The number of paths doubles with each level, so the search must visit a
// program once, not once per path, to finish at all. (Without variables: those are
// copied along every path.)
TEST_F(ReplaceProgram, SharedInheritsAreSearchedOnce) {
  program *deepest = make_test_program("deep/leaf.c", 0);
  program *pair[2] = {deepest, nullptr};
  pair[1] = make_test_program("deep/other.c", 0);
  // Over 40 levels there are about 2^40 paths down to leaf. free_prog releases the test's
  // references once the next level holds the pair.
  for (int level = 0; level < 40; level++) {
    std::string prefix = "deep/" + std::to_string(level);
    program *a = make_test_program((prefix + "a.c").c_str(), 0, {pair[1], pair[0]});
    program *b = make_test_program((prefix + "b.c").c_str(), 0, {pair[0], pair[1]});
    free_prog(pair[0], true);
    free_prog(pair[1], true);
    pair[0] = a;
    pair[1] = b;
  }
  object *holder = make_test_object("deep/top", make_test_program("deep/top.c", 0, {pair[0], pair[1]}));
  free_prog(pair[0], true);
  free_prog(pair[1], true);
  current_object = holder;
  // A name found nowhere makes the search cover the whole graph, so it too must finish.
  EXPECT_EQ(refused("missing"), "*program to replace the current with has to be inherited\n");
  replace("deep/leaf");
  ASSERT_NE(obj_list_replace, nullptr);
  EXPECT_EQ(obj_list_replace->new_prog, deepest);
  // No program has variables, so the offset is 0.
  EXPECT_EQ(obj_list_replace->var_offset, 0);
  replace_programs();
  EXPECT_EQ(holder->prog, deepest);
  release_test_object(holder);
}

} // namespace
