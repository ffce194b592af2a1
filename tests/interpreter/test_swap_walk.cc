// The periodic walk's swapping: the line numbers of every program go out; so does the
// program of an object idle for "time to swap" seconds, unless it has a heart beat.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compiler/instrs.h"
#include "core/backend.h"
#include "core/config.h"
#include "core/main.h"
#include "interpreter/asm.h"
#include "interpreter/interpret.h"
#include "world/object.h"

namespace {

class SwapWalk : public machine_test {
protected:
  void SetUp() override {
    machine_test::SetUp();
    count_allocations = false; // the swap file and its table of blocks outlive the test
    mkdir("tmp", 0700);        // where the test configuration puts the swap file
    saved_time = current_time;
    saved_clean_up = time_to_clean_up;
    current_time = 100000;
    time_to_clean_up = 0;
  }
  void TearDown() override {
    current_time = saved_time;
    time_to_clean_up = saved_clean_up;
    rmdir("tmp"); // the swap file in it has no name
    machine_test::TearDown();
  }
  // An object alone with its program, idle for `idle` seconds. Its value() answers 42
  // from line 3; its clean_up keeps its argument in variable 0 and asks to be asked again.
  object *idle_object(const char *name, int idle) {
    program_builder b(name);
    b.variable("argument");
    b.function("value").line(3).rpn("42").op(F_RETURN);
    b.function("clean_up", 1).rpn("local:0 push_identifier_lvalue:0 (void)assign 1").op(F_RETURN);
    program *p = b.build();
    object *ob = make_test_object(p, name);
    release_program(p);
    objects.push_back(ob);
    ob->flags |= O_WILL_CLEAN_UP;
    ob->time_of_ref = current_time - idle;
    return ob;
  }
  time_t saved_time;
  int saved_clean_up;
};

TEST_F(SwapWalk, IdleProgramsGoOutAndLineNumbersAlways) {
  object *idle = idle_object("idle", time_to_swap);
  object *recent = idle_object("recent", time_to_swap - 1);
  object *beating = idle_object("beating", time_to_swap);
  beating->flags |= O_HEART_BEAT;
  for (object *ob : {idle, recent, beating}) reset_or_clean_up(ob);
  EXPECT_TRUE(idle->flags & O_SWAPPED);
  EXPECT_EQ(idle->prog, nullptr);
  for (object *ob : {recent, beating}) {
    EXPECT_FALSE(ob->flags & O_SWAPPED) << ob->name;
    EXPECT_EQ(ob->prog->line_numbers, nullptr) << ob->name;
  }
  beating->flags &= static_cast<uint16_t>(~O_HEART_BEAT);

  // A swapped object is offered clean_up with 0; the call brings it back, but whether it
  // was idle was decided before, so it goes out again.
  time_to_clean_up = 1;
  reset_or_clean_up(idle);
  EXPECT_EQ(describe_value(&idle->variables[0]), "0");
  EXPECT_TRUE(idle->flags & O_SWAPPED);

  // A call brings program and line numbers back as they were.
  EXPECT_EQ(run(idle, "value"), "42");
  ASSERT_NE(idle->prog, nullptr);
  const unsigned char *code = reinterpret_cast<const unsigned char *>(idle->prog->program);
  int value_offset = idle->prog->functions[0].offset;
  EXPECT_EQ(get_line_number(code + value_offset + 1, idle->prog), 3);
}

} // namespace
