// User ids: one record per name, the root and backbone renames, and the efuns that read
// and set an object's ids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/instrs.h"
#include "compiler/test_env.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/svalue.h"
#include "world/object.h"
#include "world/uid.h"
#include "world_fixture.h"

namespace {

class Uid : public ::testing::Test {
protected:
  void SetUp() override {
    compiler_test_setup();
    saved_sp = sp;
    current_object = me = make_test_object("wiz/me", nullptr);
    other = make_test_object("obj/other", nullptr);
  }
  void TearDown() override {
    current_object = nullptr;
    release_test_object(me);
    release_test_object(other);
    EXPECT_EQ(sp, saved_sp) << "an efun left the stack unbalanced";
  }
  // Calls an efun on one argument, leaving its result on the stack.
  void call(void (*efun)(int, int), int instruction, const svalue &arg) {
    push_svalue(&arg);
    efun(1, instruction);
  }
  std::string result_text() {
    std::string text = sp->type == T_STRING ? sp->u.string : "<not a string>";
    pop_stack();
    return text;
  }
  int result_number() {
    EXPECT_EQ(sp->type, T_NUMBER);
    int n = sp->u.number;
    pop_stack();
    return n;
  }
  static svalue object_value(object *ob) { return {T_OBJECT, 0, {.ob = ob}}; }

  svalue *saved_sp = nullptr;
  object *me = nullptr, *other = nullptr;
};

TEST_F(Uid, OneRecordPerNameInABalancedTree) {
  userid *a = add_uid("alice");
  EXPECT_EQ(add_uid("alice"), a);
  EXPECT_STREQ(a->name, "alice");
  std::string built = "ali";
  built += "ce"; // equal text from another buffer
  EXPECT_EQ(add_uid(built.c_str()), a);
  EXPECT_NE(add_uid("bob"), a);

  std::vector<userid *> records;
  for (int i = 0; i < 3000; i++) records.push_back(add_uid(("creator" + std::to_string(i)).c_str()));
  for (int i = 0; i < 3000; i++) {
    std::string name = "creator" + std::to_string(i);
    ASSERT_EQ(add_uid(name.c_str()), records[i]) << name;
    ASSERT_STREQ(records[i]->name, name.c_str());
  }
  // An AVL tree of n nodes is at most about 1.44 log2(n) high; a degenerate one 3000.
  EXPECT_LE(uid_tree_height(), static_cast<int>(1.45 * std::log2(3000 + 64)) + 1);
}

TEST_F(Uid, RootAndBackboneAreRenamedInPlace) {
  userid *root = set_root_uid("Root");
  EXPECT_EQ(root, add_uid("Root"));
  me->uid = me->euid = root;

  EXPECT_EQ(set_root_uid("Admin"), root);
  EXPECT_STREQ(me->uid->name, "Admin");
  EXPECT_EQ(add_uid("Admin"), root);
  userid *fresh = add_uid("Root"); // the old name is free again
  EXPECT_NE(fresh, root);
  EXPECT_STREQ(fresh->name, "Root");

  // Renamed to a name that has a record: both carry the name, and the older record stays
  // the one found by name.
  userid *taken = add_uid("Backbone");
  userid *bb = set_backbone_uid("bb-old");
  EXPECT_EQ(set_backbone_uid("Backbone"), bb);
  EXPECT_NE(bb, taken);
  EXPECT_STREQ(bb->name, "Backbone");
  EXPECT_EQ(add_uid("Backbone"), taken);
  EXPECT_NE(add_uid("bb-old"), bb);
}

TEST_F(Uid, GetuidAndGeteuid) {
  other->uid = add_uid("castle");
  call(f_getuid, F_GETUID, object_value(other));
  EXPECT_EQ(result_text(), "castle");

  call(f_geteuid, F_GETEUID, object_value(other));
  EXPECT_EQ(result_number(), 0) << "no effective id";
  other->euid = add_uid("castle-euid");
  call(f_geteuid, F_GETEUID, object_value(other));
  EXPECT_EQ(result_text(), "castle-euid");

  // A function value answers with the id it carries.
  svalue fun_name = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>("f")}};
  svalue holder = object_value(other);
  for (userid *owner : {add_uid("maker"), static_cast<userid *>(nullptr)}) {
    funp *f = make_funp(&holder, &fun_name, owner);
    svalue fv = {T_FUNCTION, 0, {.fp = f}};
    call(f_geteuid, F_GETEUID, fv);
    free_funp(f);
    if (owner)
      EXPECT_EQ(result_text(), "maker");
    else
      EXPECT_EQ(result_number(), 0);
  }
}

TEST_F(Uid, Seteuid) {
  me->euid = add_uid("before");
  call(f_seteuid, F_SETEUID, const0);
  EXPECT_EQ(result_number(), 1);
  EXPECT_EQ(me->euid, nullptr);

  svalue five = {T_NUMBER, 0, {.number = 5}};
  push_svalue(&five);
  EXPECT_THROW(f_seteuid(1, F_SETEUID), vesk_error);
  EXPECT_STREQ(error_text, "*Bad argument 1 to seteuid()\n");
  pop_stack();

  // Only the number 1 from valid_seteuid lets the name through.
  svalue one = const1, two = {T_NUMBER, 0, {.number = 2}};
  svalue text_one = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>("1")}};
  struct {
    const svalue *answer;
    int result;
  } cases[] = {{&one, 1}, {&two, 0}, {&const0, 0}, {&text_one, 0}, {nullptr, 0}};
  for (const auto &c : cases) {
    me->euid = add_uid("before");
    EXPECT_EQ(seteuid_with_answer(me, "granted", c.answer), c.result);
    EXPECT_STREQ(me->euid->name, c.result ? "granted" : "before");
  }
}

TEST_F(Uid, ExportUid) {
  me->euid = nullptr;
  svalue target = object_value(other);
  push_svalue(&target);
  EXPECT_THROW(f_export_uid(1, F_EXPORT_UID), vesk_error);
  EXPECT_STREQ(error_text, "*Illegal to export uid 0\n");
  pop_stack();

  me->euid = add_uid("exporter");
  other->uid = add_uid("original");
  other->euid = add_uid("its-own");
  call(f_export_uid, F_EXPORT_UID, target);
  EXPECT_EQ(result_number(), 0);
  EXPECT_STREQ(other->uid->name, "original");

  other->euid = nullptr;
  call(f_export_uid, F_EXPORT_UID, target);
  EXPECT_EQ(result_number(), 1);
  EXPECT_EQ(other->uid, me->euid);
  EXPECT_EQ(other->euid, nullptr);
}

} // namespace
