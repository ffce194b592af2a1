// Call-outs under a controlled clock: due times in the delta list, who this_player() is
// inside a call-out, destructed objects, errors, and the removal of an object's call-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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
    b.function("g", 2).rpn("this_player origin local:0 local:1 aggregate:4 write").op(F_RETURN);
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

// Random requests, look-ups, removals and passes against a plain model of the running
// order (by due time, the newer first among those due together): every find and remove
// must name the first call-out of the object and function, every pass must run exactly
// the due ones in that order, and call_out_info must list them all in it.
TEST_F(CallOut, RunningOrderAgainstAModel) {
  struct pending {
    long due;
    int id;
    object *ob;
    std::string fun;
  };
  std::vector<pending> model; // in running order
  std::mt19937 random(12345);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  object *owners[] = {ob, other, player};
  const char *functions[] = {"f", "g"};
  long now = current_time;
  auto first_of = [&](object *o, const std::string &fun) {
    return std::find_if(model.begin(), model.end(), [&](const pending &p) { return p.ob == o && p.fun == fun; });
  };
  for (int step = 0, id = 0; step < 3000; step++) {
    object *o = owners[pick(3)];
    const char *fun = functions[pick(2)];
    auto first = first_of(o, fun);
    int expected = first == model.end() ? -1 : static_cast<int>(first->due - now);
    switch (int op = pick(20); op < 10 ? 0 : op < 14 ? 1 : op < 17 ? 2 : 3) {
    case 0: { // a request: before the first one due at the same time or later
      int delay = pick(6);
      long due = now + std::max(delay, 1);
      auto at = std::find_if(model.begin(), model.end(), [&](const pending &p) { return p.due >= due; });
      model.insert(at, {due, ++id, o, fun});
      schedule(o, fun, delay, {number_sv(id)});
      break;
    }
    case 1:
      ASSERT_EQ(find_call_out(o, fun), expected) << "step " << step;
      break;
    case 2:
      ASSERT_EQ(remove_call_out(o, fun), expected) << "step " << step;
      if (first != model.end()) model.erase(first);
      break;
    case 3: {
      int seconds = pick(4);
      now += seconds;
      std::vector<std::string> ran;
      while (!model.empty() && model.front().due <= now) {
        ran.push_back("({ 0, 16, " + std::to_string(model.front().id) + ", null })");
        model.erase(model.begin());
      }
      written.clear();
      pass(seconds);
      ASSERT_EQ(written, ran) << "step " << step;
      break;
    }
    }
  }
  array *info = get_all_call_outs();
  ASSERT_EQ(info->size, model.size());
  for (size_t i = 0; i < model.size(); i++) {
    svalue *entry = info->item[i].u.vec->item;
    EXPECT_EQ(entry[0].u.ob, model[i].ob);
    EXPECT_EQ(entry[1].u.string, model[i].fun);
    EXPECT_EQ(entry[2].u.number, model[i].due - now);
    EXPECT_EQ(entry[3].u.number, model[i].id);
  }
  free_vector(info);
}

} // namespace
