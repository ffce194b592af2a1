// Call-outs under a controlled clock: due times in the delta list, who this_player() is
// inside a call-out, destructed objects, errors, and the removal of an object's call-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/main.h"
#include "interpreter/asm.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "world/call_out.h"
#include "world/object.h"

namespace {

std::vector<std::string> written;

// write(): records the value instead of printing it.
void capture_write(int, int) {
  written.push_back(describe_value(sp));
  pop_stack();
  push_number(0);
}

class CallOut : public machine_test {
protected:
  void SetUp() override {
    machine_test::SetUp();
    // Call-out records come in blocks that are never returned.
    count_allocations = false;
    written.clear();
    current_time = 1000;
    call_out(); // the list is empty: this only records the time
    program_builder b("co.c");
    // f(x, y) writes ({ this_player(), origin(), x, y }).
    b.function("f", 2).rpn("this_player origin local:0 local:1 aggregate:4 write").op(F_RETURN);
    b.function("bad").rpn("\"boom\" error").op(F_RETURN);
    ob = load(b, "co");
    other = load(b, "other");
    player = load(b, "player");
  }
  void TearDown() override {
    for (object *o : objects) remove_all_call_out(o);
    written.clear();
    machine_test::TearDown();
  }
  // Passes `seconds` and runs what is due.
  void pass(int seconds) {
    current_time += seconds;
    call_out();
  }
  void schedule(object *o, const char *fun, int delay, std::vector<svalue> args = {}) {
    new_call_out(o, fun, delay, static_cast<int>(args.size()), args.data());
  }
  efun_override write_override{F_WRITE, capture_write};
  object *ob = nullptr, *other = nullptr, *player = nullptr;
};

TEST_F(CallOut, DueTimesFollowTheClock) {
  schedule(ob, "f", 5, {number_sv(5)});
  schedule(ob, "f", 8, {number_sv(8)});
  schedule(other, "f", 0, {number_sv(0)}); // counts as 1
  EXPECT_EQ(find_call_out(ob, "f"), 5);
  EXPECT_EQ(find_call_out(other, "f"), 1);
  pass(7);
  EXPECT_EQ(written, (std::vector<std::string>{"({ 0, 16, 0, null })", "({ 0, 16, 5, null })"}));
  // The one due at 8 is now one second away; an overdue record does not shift it.
  EXPECT_EQ(find_call_out(ob, "f"), 1);
  pass(1);
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(written[2], "({ 0, 16, 8, null })");
  EXPECT_EQ(find_call_out(ob, "f"), -1);
}

TEST_F(CallOut, ThisPlayerIsWhoAskedThenTheLivingObject) {
  command_giver = player;
  schedule(ob, "f", 1, {string_sv("asked")});
  command_giver = nullptr;
  schedule(ob, "f", 2, {string_sv("none")});
  pass(1);
  player->flags |= O_DESTRUCTED; // gone before its second call-out runs
  command_giver = player;
  schedule(ob, "f", 1, {string_sv("gone")});
  command_giver = nullptr;
  ob->flags |= O_ENABLE_COMMANDS;
  pass(1);
  ob->flags &= static_cast<uint16_t>(~O_ENABLE_COMMANDS);
  player->flags &= static_cast<uint16_t>(~O_DESTRUCTED);
  EXPECT_EQ(written, (std::vector<std::string>{"({ OBJ(player), 16, \"asked\", null })",
                                               "({ OBJ(co), 16, \"gone\", null })",
                                               "({ OBJ(co), 16, \"none\", null })"}));
  EXPECT_EQ(command_giver, nullptr);
}

TEST_F(CallOut, DestructedObjectsAndErrors) {
  schedule(ob, "f", 1, {object_sv(other), object_sv(other)});
  schedule(ob, "bad", 1);
  schedule(other, "f", 1, {number_sv(1)});
  other->flags |= O_DESTRUCTED;
  testing::internal::CaptureStdout(); // the error's trace back
  pass(1);
  testing::internal::GetCapturedStdout();
  other->flags &= static_cast<uint16_t>(~O_DESTRUCTED);
  // The destructed object's own call-out is dropped; as an argument it becomes 0; the
  // error is contained and the next call-out still runs.
  EXPECT_EQ(written, (std::vector<std::string>{"({ 0, 16, 0, 0 })"}));
  EXPECT_NE(debug_log().find("boom"), std::string::npos);
  EXPECT_NE(debug_log().find("Error in call out.\n"), std::string::npos);
  expect_idle();
}

TEST_F(CallOut, RemovingAndListing) {
  schedule(ob, "f", 3, {number_sv(1)});
  schedule(other, "f", 4);
  schedule(ob, "bad", 5);
  schedule(player, "f", 6);
  EXPECT_EQ(remove_call_out(other, "f"), 4);
  EXPECT_EQ(remove_call_out(other, "f"), -1);
  EXPECT_EQ(find_call_out(ob, "bad"), 5); // the removed delta went to its successor
  player->flags |= O_DESTRUCTED;
  array *info = get_all_call_outs();
  player->flags &= static_cast<uint16_t>(~O_DESTRUCTED);
  svalue v = {T_ARRAY, 0, {.vec = info}};
  EXPECT_EQ(describe_value(&v), "({ ({ OBJ(co), \"f\", 3, 1 }), ({ OBJ(co), \"bad\", 5, 0 }) })");
  free_svalue(&v);
  remove_all_call_out(ob);
  EXPECT_EQ(find_call_out(ob, "f"), -1);
  EXPECT_EQ(find_call_out(ob, "bad"), -1);
  testing::internal::CaptureStderr();
  print_call_out_usage(1);
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("Current length: 0\n"), std::string::npos) << report;
}

} // namespace
