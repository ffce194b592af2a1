// The periodic walk's decisions for one object: when clean_up is offered, with what
// argument, and when it is never offered again.
#include <gtest/gtest.h>

#include "compiler/instrs.h"
#include "core/backend.h"
#include "core/config.h"
#include "core/main.h"
#include "interpreter/asm.h"
#include "world/object.h"

namespace {

class CleanUp : public machine_test {
protected:
  void SetUp() override {
    machine_test::SetUp();
    saved_time = current_time;
    saved_limit = time_to_clean_up;
    time_to_clean_up = 100;
    current_time = 10000;
  }
  void TearDown() override {
    current_time = saved_time;
    time_to_clean_up = saved_limit;
    machine_test::TearDown();
  }
  // An object whose clean_up records its argument in variable 0 and answers variable 1.
  object *cleaner(const char *name) {
    program_builder b("cleaner.c");
    b.variable("argument");
    b.variable("answer");
    b.function("clean_up", 1).rpn("local:0 push_identifier_lvalue:0 (void)assign identifier:1").op(F_RETURN);
    object *ob = load(b, name);
    ob->flags |= O_WILL_CLEAN_UP | O_RESET_STATE;
    return ob;
  }
  time_t saved_time;
  int saved_limit;
};

TEST_F(CleanUp, OfferedOnlyAfterTheIdleTimeAndNeverAgainAfterZero) {
  object *fresh = cleaner("fresh");
  fresh->time_of_ref = current_time - 100; // exactly the limit: not yet
  reset_or_clean_up(fresh);
  EXPECT_EQ(describe_value(&fresh->variables[0]), "0");

  object *keeps = cleaner("keeps");
  keeps->time_of_ref = current_time - 101;
  keeps->variables[1] = number_sv(1);
  reset_or_clean_up(keeps);
  // A loaded object is told how many hold its program; the answer 1 asks to be asked again,
  // and the walk leaves its reset state as it was.
  EXPECT_EQ(describe_value(&keeps->variables[0]), std::to_string(keeps->prog->ref));
  EXPECT_TRUE(keeps->flags & O_WILL_CLEAN_UP);
  EXPECT_TRUE(keeps->flags & O_RESET_STATE);

  object *done = cleaner("done");
  done->time_of_ref = current_time - 500;
  done->flags |= O_CLONE;
  done->variables[0] = number_sv(7);
  reset_or_clean_up(done);
  EXPECT_EQ(describe_value(&done->variables[0]), "0"); // a clone is told 0
  EXPECT_FALSE(done->flags & O_WILL_CLEAN_UP);         // answered 0: never again

  time_to_clean_up = 0; // switched off
  keeps->variables[0] = number_sv(7);
  reset_or_clean_up(keeps);
  EXPECT_EQ(describe_value(&keeps->variables[0]), "7");
}

} // namespace
