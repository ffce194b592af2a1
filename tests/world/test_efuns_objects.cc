// The object lists that need records arranged by hand: inventories, living objects and
// the living-name look-ups, with hidden objects seen or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/instrs.h"
#include "compiler/test_env.h"
#include "core/config.h"
#include "core/rc.h"
#include "interpreter/efuns_objects.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/svalue.h"
#include "world/object.h"
#include "world/otable.h"
#include "world_fixture.h"

namespace {

class ObjectLists : public ::testing::Test {
protected:
  void SetUp() override {
    compiler_test_setup();
    copy_config_settings();
    saved_list = obj_list;
    saved_sp = sp;
    obj_list = nullptr;
    viewer = make("viewer");
    current_object = viewer;
  }
  void TearDown() override {
    current_object = nullptr;
    obj_list = saved_list;
    for (object *ob : made) {
      if (ob->living_name) remove_living_name(ob);
      release_test_object(ob);
    }
    EXPECT_EQ(sp, saved_sp) << "an efun left the stack unbalanced";
  }
  object *make(const char *name, int flags = 0) {
    made.push_back(make_test_object(name, nullptr));
    made.back()->flags = static_cast<uint16_t>(flags);
    return made.back();
  }
  // Puts item last in env's inventory.
  static void put(object *item, object *env) {
    object **link = &env->contains;
    while (*link) link = &(*link)->next_inv;
    *link = item;
    item->super = env;
  }
  // Makes `obs` the list of all objects, in that order.
  static void set_obj_list(std::vector<object *> obs) {
    obj_list = nullptr;
    for (auto it = obs.rbegin(); it != obs.rend(); ++it) {
      (*it)->next_all = obj_list;
      obj_list = *it;
    }
  }
  // The names in a list of objects, and the list released.
  static std::string names(array *v) {
    std::string text;
    for (uint32_t i = 0; i < v->size; i++) {
      if (!text.empty()) text += " ";
      text += v->item[i].type == T_OBJECT ? v->item[i].u.ob->name : "?";
    }
    free_vector(v);
    return text;
  }
  // The result of an efun on the stack as text: an object's name, the names of an array's
  // objects, or the number.
  static std::string result() {
    std::string text;
    if (sp->type == T_OBJECT) {
      text = sp->u.ob->name;
    } else if (sp->type == T_ARRAY) {
      sp->u.vec->ref++;
      text = "(" + names(sp->u.vec) + ")";
    } else {
      text = std::to_string(sp->u.number);
    }
    pop_stack();
    return text;
  }
  static std::string call_with_string(void (*efun)(int, int), int instruction, const char *arg) {
    push_string(arg, STRING_MALLOC);
    efun(1, instruction);
    return result();
  }

  std::vector<object *> made;
  object *saved_list = nullptr;
  svalue *saved_sp = nullptr;
  object *viewer = nullptr;
};

TEST_F(ObjectLists, InventoriesShowHiddenObjectsOnlyToThoseWhoMaySee) {
  // room: a, b (hidden, holding c), d (holding e, which holds f), g
  object *room = make("room");
  object *a = make("a"), *b = make("b", O_HIDDEN), *c = make("c"), *d = make("d");
  object *e = make("e"), *f = make("f"), *g = make("g");
  put(a, room), put(b, room), put(d, room), put(g, room);
  put(c, b), put(e, d), put(f, e);

  // Without a master to ask, only a hidden viewer may see hidden objects.
  const struct {
    bool viewer_hidden;
    array *(*list)(object *, int);
    object *ob;
    int flag;
    const char *expected;
  } cases[] = {
      {false, all_inventory, room, 0, "a d g"},
      {true, all_inventory, room, 0, "a b d g"},
      {false, all_inventory, room, 1, "a b d g"},
      {false, all_inventory, f, 0, ""},
      {false, deep_inventory, room, 0, "a d e f g"},
      {true, deep_inventory, room, 0, "a b c d e f g"},
      {false, deep_inventory, room, 1, "room a d e f g"},
      {false, deep_inventory, d, 0, "e f"},
      {false, deep_inventory, b, 1, "b c"},
      {false, deep_inventory, f, 1, "f"},
  };
  for (const auto &t : cases) {
    viewer->flags = t.viewer_hidden ? O_HIDDEN : 0;
    EXPECT_EQ(names(t.list(t.ob, t.flag)), t.expected)
        << (t.list == all_inventory ? "all_inventory(" : "deep_inventory(") << t.ob->name << ", " << t.flag
        << "), viewer hidden " << t.viewer_hidden;
  }
  viewer->flags = 0;

  // A list holds a reference on each object it names, and gives them back.
  array *held = deep_inventory(room, 0);
  EXPECT_EQ(e->ref, 2);
  free_vector(held);
  EXPECT_EQ(e->ref, 1);

  // The efun gives 0 for an empty inventory.
  push_object(f);
  f_all_inventory(1, F_ALL_INVENTORY);
  EXPECT_EQ(result(), "0");
  push_object(room);
  f_deep_inventory(1, F_DEEP_INVENTORY);
  EXPECT_EQ(result(), "(a d e f g)");
}

TEST_F(ObjectLists, DeepInventoryOfADeepChainIsCutToTheArrayLimit) {
  // Deeper than the host stack would allow a recursive walk to go.
  const int depth = 200000;
  object *top = make("top");
  object *env = top;
  for (int i = 0; i < depth; i++) {
    object *item = make("link");
    put(item, env);
    env = item;
  }
  array *v = deep_inventory(top, 1);
  ASSERT_EQ(v->size, static_cast<uint32_t>(max_array_size));
  EXPECT_EQ(v->item[0].u.ob, top);
  EXPECT_EQ(v->item[1].u.ob, top->contains);
  EXPECT_EQ(v->item[2].u.ob, top->contains->contains);
  free_vector(v);
}

TEST_F(ObjectLists, LivingsAndLivingNames) {
  object *player = make("player", O_ENABLE_COMMANDS | O_ONCE_INTERACTIVE);
  object *monster = make("monster", O_ENABLE_COMMANDS);
  object *statue = make("statue");
  object *ghost = make("ghost", O_ENABLE_COMMANDS | O_HIDDEN);
  set_obj_list({player, statue, monster, ghost});
  set_living_name(player, "bob");
  set_living_name(monster, "bob"); // named last: found first
  set_living_name(statue, "stone");
  set_living_name(ghost, "boo");

  const struct {
    void (*efun)(int, int);
    int instruction;
    const char *name;
    const char *expected;
  } cases[] = {
      {f_find_living, F_FIND_LIVING, "bob", "monster"},
      {f_find_player, F_FIND_PLAYER, "bob", "player"},
      {f_find_living, F_FIND_LIVING, "stone", "0"}, // named, but not living
      {f_find_player, F_FIND_PLAYER, "nobody", "0"},
      {f_find_living, F_FIND_LIVING, "boo", "0"}, // hidden; no master allows
  };
  for (const auto &t : cases) {
    EXPECT_EQ(call_with_string(t.efun, t.instruction, t.name), t.expected) << t.name;
  }

  viewer->flags = 0;
  f_livings(0, F_LIVINGS);
  EXPECT_EQ(result(), "(player monster)");
  viewer->flags = O_HIDDEN;
  f_livings(0, F_LIVINGS);
  EXPECT_EQ(result(), "(player monster ghost)");

  // set_living_name names the current object; a second name replaces the first.
  viewer->flags = O_ENABLE_COMMANDS;
  EXPECT_EQ(call_with_string(f_set_living_name, F_SET_LIVING_NAME, "zed"), "0");
  EXPECT_EQ(call_with_string(f_find_living, F_FIND_LIVING, "zed"), "viewer");
  call_with_string(f_set_living_name, F_SET_LIVING_NAME, "zoe");
  EXPECT_EQ(call_with_string(f_find_living, F_FIND_LIVING, "zed"), "0");
  EXPECT_EQ(call_with_string(f_find_living, F_FIND_LIVING, "zoe"), "viewer");
}

} // namespace
