// The object dump: its lines, hidden objects, and the memory estimate over shared and
// cyclic data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler/program.h"
#include "compiler/test_env.h"
#include "core/config.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "values/svalue.h"
#include "world/dumpstat.h"
#include "world/object.h"
#include "world_fixture.h"

namespace {

int hidden_asked;
bool allow_hidden;
bool count_and_answer() {
  hidden_asked++;
  return allow_hidden;
}

class Dump : public ::testing::Test {
protected:
  void SetUp() override {
    compiler_test_setup();
    copy_config_settings();
    saved_list = obj_list;
    hidden_asked = 0;
  }
  void TearDown() override {
    obj_list = saved_list;
    for (object *ob : made) release_test_object(ob);
  }
  object *make(const char *name, program *prog) {
    made.push_back(make_test_object(name, prog));
    return made.back();
  }
  // An object whose two variables hold the given values (references taken over).
  object *holding(svalue first, svalue second) {
    object *ob = make("holder", make_test_program("holder.c", 2));
    ob->variables[0] = first;
    ob->variables[1] = second;
    return ob;
  }
  std::string dump() {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    dump_all_objects(f, count_and_answer);
    fclose(f);
    std::string result(text, size);
    free(text);
    return result;
  }

  object *saved_list = nullptr;
  std::vector<object *> made;
};

svalue of(array *v) { return {T_ARRAY, 0, {.vec = v}}; }
svalue of(mapping *m) { return {T_MAPPING, 0, {.map = m}}; }
svalue of(buffer *b) { return {T_BUFFER, 0, {.buf = b}}; }

TEST_F(Dump, LinesOfTheObjectList) {
  object *room = make("room/void", make_test_program("room/void.c", 1));
  program *sword_prog = make_test_program("obj/sword.c", 0);
  object *sword = make("obj/sword", sword_prog);
  reference_prog(sword_prog, "clone");
  object *clone = make("obj/sword#3", sword_prog);
  clone->flags |= O_CLONE | O_HEART_BEAT;
  clone->super = room;
  clone->swap_num = 5;
  clone->ref = 3;
  object *swapped = make("obj/old", nullptr);
  swapped->flags |= O_SWAPPED;
  swapped->swap_num = 0;
  room->ref = 12;
  obj_list = clone;
  clone->next_all = sword;
  sword->next_all = room;
  room->next_all = swapped;

  auto size = [](object *ob) { return std::to_string(object_memory(ob)); };
  EXPECT_EQ(dump(), "obj/sword#3          " + size(clone) + " ref  3 HB room/void (0) SWAPPED(in)\n" +
                        "obj/sword            " + size(sword) + " ref  1    -- (0) \n" +
                        "room/void            " + size(room) + " ref 12    -- (0) \n" +
                        "obj/old              " + size(swapped) + " ref  1    -- (0) SWAPPED(out)\n");

  // A clone sharing its program does not count it; the original does.
  EXPECT_EQ(object_memory(sword) - object_memory(clone), sword_prog->total_size);
}

TEST_F(Dump, HiddenObjectsOnlyWhenAllowed) {
  object *a = make("a", nullptr), *ghost1 = make("ghost1", nullptr), *ghost2 = make("ghost2", nullptr);
  ghost1->flags |= O_HIDDEN;
  ghost2->flags |= O_HIDDEN;
  obj_list = ghost1;
  ghost1->next_all = a;
  a->next_all = ghost2;
  for (bool allowed : {false, true}) {
    allow_hidden = allowed;
    hidden_asked = 0;
    std::string text = dump();
    EXPECT_EQ(text.find("ghost1") != std::string::npos, allowed);
    EXPECT_EQ(text.find("ghost2") != std::string::npos, allowed);
    EXPECT_NE(text.find("a "), std::string::npos);
    EXPECT_EQ(hidden_asked, 1);
  }
  obj_list = a;
  a->next_all = nullptr;
  dump();
  EXPECT_EQ(hidden_asked, 1) << "not asked without hidden objects";
}

TEST_F(Dump, DataSizeCountsEachContainerOnce) {
  EXPECT_EQ(data_size(holding({T_STRING, STRING_MALLOC, {.string = mstring_copy("abcd")}}, const0)), 5u);

  // The same array in two variables costs what it costs in one.
  array *shared = allocate_array(4);
  shared->ref++;
  EXPECT_EQ(data_size(holding(of(shared), of(shared))), data_size(holding(of(allocate_array(4)), const0)));

  // An array holding itself is measured like one holding a number.
  array *cycle = allocate_array(1);
  cycle->item[0] = of(cycle);
  cycle->ref++;
  EXPECT_EQ(data_size(holding(of(cycle), const0)), data_size(holding(of(allocate_array(1)), const0)));
  unsigned long plain = data_size(holding(of(allocate_array(1)), const0));

  // A mapping holding itself, nested in an array: finite, and more than its parts.
  mapping *m = allocate_mapping(2);
  svalue key = {T_NUMBER, 0, {.number = 1}};
  *find_for_insert(m, &key, 0) = of(m);
  m->ref++;
  array *outer = allocate_array(1);
  outer->item[0] = of(m);
  unsigned long with_mapping = data_size(holding(of(outer), const0));
  EXPECT_GT(with_mapping, plain);

  // Buffers count their bytes.
  unsigned long small = data_size(holding(of(allocate_buffer(10)), const0));
  unsigned long big = data_size(holding(of(allocate_buffer(100)), const0));
  EXPECT_EQ(big - small, 90u);

  // Cycles are broken by hand so that the records can be released.
  cycle->item[0] = const0;
  cycle->ref--;
  svalue *slot = find_in_mapping(m, &key);
  *slot = const0;
  m->ref--;
}

} // namespace
