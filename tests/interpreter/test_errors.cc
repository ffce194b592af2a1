// Errors: catch and throw, the evaluation budget and the recursion limit with the catch
// refusals that follow them, recovery points (safe_apply inside running code included),
// the top-level handler's steps, and the trace back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "compiler/instrs.h"
#include "core/backend.h"
#include "core/config.h"
#include "interpreter/asm.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "world/object.h"

namespace {

// Stands in for driver code that calls safe_apply from inside running code (the master's
// valid_override while a program is compiled, for instance): receive(name) safe-applies
// `name` in `safe_target` and yields its result, or "none".
object *safe_target;
int safe_applies;
void test_safe_apply(int, int) {
  if (++safe_applies > 5) error("runaway\n"); // a budget that refills itself would loop here
  svalue *result = safe_apply(sp->u.string, safe_target, 0);
  svalue value;
  if (result)
    assign_svalue_no_free(&value, result);
  else
    value = string_sv("none");
  pop_stack();
  *++sp = value;
}

class Errors : public machine_test {
protected:
  // catch(<body>) into c; the body is postfix text.
  void catch_around(code &c, const std::function<void(code &)> &body) {
    std::string end = "catch_end" + std::to_string(labels++);
    c.branch(F_CATCH, end);
    body(c);
    c.op(F_END_CATCH).label(end);
  }
  void catch_around(code &c, const std::string &body) {
    catch_around(c, [&](code &k) { k.rpn(body); });
  }
  std::string caught(const std::string &body) {
    program_builder b("catch.c");
    code &f = b.function("f", 0, 1);
    catch_around(f, body);
    f.op(F_RETURN);
    return run(load(b, "catcher"), "f");
  }
  int labels = 0;
};

std::string right(size_t width, const std::string &s) {
  std::string padded(width > s.size() ? width - s.size() : 0, ' ');
  padded += s;
  return padded;
}

std::string frame_line(const std::string &fun, const std::string &prog, const std::string &ob, int line) {
  std::string text = "'";
  text += right(15, fun);
  text += "' in '";
  text += right(20, prog);
  text += "' ('";
  text += right(20, ob);
  text += "')line ";
  text += std::to_string(line);
  text += "\n";
  return text;
}

TEST_F(Errors, CatchYieldsTheErrorTextOrZero) {
  EXPECT_EQ(caught("\"x\" error"), "\"*x\"");
  EXPECT_EQ(caught("1 0 /"), "\"*Division by zero\n\"");
  EXPECT_EQ(caught("1 2 +"), "0");
  EXPECT_EQ(caught("\"100%s done\" error"), "\"*100%s done\"");
  EXPECT_EQ(caught("1 aggregate:1 1 +"), "\"*Bad type argument to +. Had array and int\n\"");
  // Messages are cut to 1998 characters, also those built in a heap block.
  std::string long_text(3000, 'a');
  EXPECT_EQ(caught("\"" + long_text + "\" error"), "\"*" + long_text.substr(0, 1998) + "\"");
  std::string report = caught("1 \"" + long_text + "\" %");
  EXPECT_EQ(report.size(), 2 + 1 + 1998u);
  EXPECT_EQ(report.substr(0, 37), "\"*Bad argument 2 to %()\nExpected: num");
}

TEST_F(Errors, CatchKeepsWhatLiesBelowAndDropsWhatTheBodyLeft) {
  program_builder b("below.c");
  code &f = b.function("f", 0, 1);
  f.rpn("1");
  catch_around(f, "2 3 4 aggregate:1 \"x\" error");
  f.rpn("aggregate:2").op(F_RETURN);
  EXPECT_EQ(run(load(b), "f"), "({ 1, \"*x\" })");
}

TEST_F(Errors, ThrowHandsAnyValueToTheCatch) {
  program_builder b("throw.c");
  code &f = b.function("f", 0, 1);
  f.rpn("1 2 aggregate:2 lvalue:0 (void)assign");
  catch_around(f, "local:0 throw");
  f.rpn("local:0 ==").op(F_RETURN); // the very array thrown
  b.function("no_catch").rpn("1 throw").op(F_RETURN);
  object *ob = load(b);
  EXPECT_EQ(run(ob, "f"), "1");
  EXPECT_EQ(run(ob, "no_catch"), "error: Throw with no catch.\n");
}

TEST_F(Errors, NestedCatchesEachTakeTheirOwnErrors) {
  program_builder b("nested.c");
  code &f = b.function("f", 0, 2);
  // outer = catch(inner = catch(error("in")); error("out")) -- the outer sees "out"
  f.branch(F_CATCH, "outer_end");
  catch_around(f, "\"in\" error");
  f.rpn("lvalue:0 (void)assign \"out\" error").op(F_END_CATCH).label("outer_end");
  f.rpn("lvalue:1 (void)assign");
  // and a catch whose inner catch handled everything yields 0
  f.branch(F_CATCH, "quiet_end");
  catch_around(f, "\"deep\" throw");
  f.op(F_END_CATCH).label("quiet_end");
  f.rpn("local:0 local:1 aggregate:3").op(F_RETURN);
  EXPECT_EQ(run(load(b), "f"), "({ 0, \"*in\", \"*out\" })");
}

TEST_F(Errors, CatchUnwindsFramesOfNestedCalls) {
  program_builder callee_b("callee.c"), caller_b("caller.c");
  callee_b.function("boom", 1).rpn("local:0 0 /").op(F_RETURN);
  callee_b.function("deeper", 1).rpn("local:0").call("boom", 1).op(F_RETURN);
  code &f = caller_b.function("f", 1, 1);
  catch_around(f, "local:0 \"deeper\" 5 call_other:3");
  f.rpn("\"after\" aggregate:2").op(F_RETURN);
  object *callee = load(callee_b, "callee");
  object *caller = load(caller_b, "caller");
  EXPECT_EQ(run(caller, "f", {object_sv(callee)}), "({ \"*Division by zero\n\", \"after\" })");
  EXPECT_NE(debug_log().find("caught: Division by zero\n"), std::string::npos);
}

TEST_F(Errors, BudgetAbortsEndlessLoopsAndCatchRefusesAfterwards) {
  program_builder b("loop.c");
  b.variable("count");
  code &loop = b.function("loop");
  loop.label("top").rpn("push_identifier_lvalue:0 inc(x)").op(F_JUMP).abs16("top");
  auto call_loop = [](code &c) { c.call("loop", 0); };
  code &twice = b.function("twice", 0, 1);
  catch_around(twice, call_loop);
  twice.rpn("lvalue:0 (void)assign");
  catch_around(twice, "0");
  twice.op(F_RETURN);
  code &first = b.function("first", 0, 1);
  catch_around(first, call_loop);
  first.op(F_RETURN);
  b.function("nop").rpn("0").op(F_RETURN);
  // Catch the budget error, make a call into another object (a nested evaluation), and
  // try again: the call must not have handed out a fresh right to catch.
  code &with_call = b.function("with_call", 1);
  catch_around(with_call, call_loop);
  with_call.rpn("pop local:0 \"nop\" call_other:2 pop");
  catch_around(with_call, "0");
  with_call.op(F_RETURN);
  object *ob = load(b);
  object *peer = load(b, "peer");

  max_cost = 1000;
  EXPECT_EQ(run_quietly(ob, "loop"), "error: Too long evaluation. Execution aborted.\n");
  EXPECT_EQ(printed.rfind("eval_cost too big 0\n", 0), 0u) << printed;
  EXPECT_EQ(describe_value(&ob->variables[0]), "333"); // 999 instructions ran, the 1000th aborted
  EXPECT_EQ(max_eval_error, 0); // cleared when the error reached the top

  EXPECT_EQ(run(ob, "first"), "\"*Too long evaluation. Execution aborted.\n\"");
  EXPECT_EQ(run(ob, "twice"), "error: Can't catch eval cost too big error.\n");
  EXPECT_EQ(run(ob, "with_call", {object_sv(peer)}), "error: Can't catch eval cost too big error.\n");
}

TEST_F(Errors, RecursionStopsAtThirtyFramesAndCatchRefusesAfterwards) {
  program_builder b("recurse.c");
  b.variable("depth");
  b.function("r").rpn("push_identifier_lvalue:0 inc(x)").call("r", 0).op(F_RETURN);
  code &g = b.function("g", 0, 1);
  catch_around(g, [](code &c) { c.call("r", 0); });
  g.rpn("lvalue:0 (void)assign");
  catch_around(g, "0");
  g.op(F_RETURN);
  code &first = b.function("first");
  catch_around(first, [](code &c) { c.call("r", 0); });
  first.op(F_RETURN);
  object *ob = load(b);
  EXPECT_EQ(run(ob, "r"), "error: Too deep recursion.\n");
  EXPECT_EQ(describe_value(&ob->variables[0]), "30");
  EXPECT_EQ(too_deep_error, 0);
  EXPECT_EQ(run(ob, "first"), "\"*Too deep recursion.\n\"");
  EXPECT_EQ(run(ob, "g"), "error: Can't catch too deep recursion error.\n");
  EXPECT_EQ(num_error, 0);
}

TEST_F(Errors, StackOverflowIsAnOrdinaryCatchableError) {
  // Deep recursion of a function with many locals fills the value stack before the
  // control stack; the error unwinds like any other and leaves catch usable.
  program_builder b("big.c");
  b.function("big", 0, 200).call("big", 0).op(F_RETURN);
  code &f = b.function("f", 0, 1);
  catch_around(f, [](code &c) { c.call("big", 0); });
  f.rpn("lvalue:0 (void)assign");
  catch_around(f, "\"again\" error");
  f.rpn("local:0 aggregate:2").op(F_RETURN);
  EXPECT_EQ(run(load(b), "f"), "({ \"*again\", \"*stack overflow\n\" })");
}

TEST_F(Errors, SafeApplyInsideRunningCodeRestoresOnlyItsOwnState) {
  efun_override receive(F_RECEIVE, test_safe_apply);
  program_builder a_b("a.c"), t_b("target.c");
  a_b.function("f", 0, 1).rpn("7 lvalue:0 (void)assign 1 2 \"boom\" receive \"fine\" receive local:0 aggregate:5")
      .op(F_RETURN);
  a_b.function("spin_forever").label("top").rpn("\"spin\" receive pop").op(F_JUMP).abs16("top");
  t_b.function("boom").rpn("1 0 /").op(F_RETURN);
  t_b.function("fine").rpn("\"ok\"").op(F_RETURN);
  t_b.function("spin").label("top").op(F_JUMP).abs16("top");
  object *a = load(a_b, "a");
  safe_target = load(t_b, "target");

  testing::internal::CaptureStderr();
  safe_applies = 0;
  EXPECT_EQ(run(a, "f"), "({ 1, 2, \"none\", \"ok\", 7 })");
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings,
            "Warning: Error in the 'boom' function in 'target'\n"
            "The driver may function improperly if this problem is not fixed.\n");

  // The same with an interactive command giver, whose report first makes room on the
  // stacks: only the recovery point's part of them may go.
  object *user = load(t_b, "user");
  // A connection record without a socket: what the user is told fails to send.
  auto record = std::make_unique<interactive>();
  record->fd = -1;
  record->ob = user;
  user->interactive = record.get();
  command_giver = user;
  testing::internal::CaptureStderr();
  safe_applies = 0;
  EXPECT_EQ(run(a, "f"), "({ 1, 2, \"none\", \"ok\", 7 })");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(command_giver, user);
  command_giver = nullptr;
  user->interactive = nullptr;

  // A budget that ran out inside does not come back refilled for the running code.
  max_cost = 2000;
  testing::internal::CaptureStderr();
  safe_applies = 0;
  std::string result = run_quietly(a, "spin_forever");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "error: Too long evaluation. Execution aborted.\n");
  EXPECT_EQ(safe_applies, 1);
  safe_target = nullptr;
}

TEST_F(Errors, SafeApplyAtTheTop) {
  program_builder b("t.c");
  b.function("boom").rpn("1 0 /").op(F_RETURN);
  b.function("add", 2).rpn("local:0 local:1 +").op(F_RETURN);
  object *ob = load(b, "t");
  push_number(1);
  push_number(2);
  svalue *result = safe_apply("add", ob, 2);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(describe_value(result), "3");
  testing::internal::CaptureStderr();
  EXPECT_EQ(safe_apply("boom", ob, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Error in the 'boom' function in 't'\n"
            "The driver may function improperly if this problem is not fixed.\n");
  expect_idle();
  ob->flags |= O_DESTRUCTED;
  push_number(1);
  EXPECT_EQ(safe_apply("add", ob, 1), nullptr);
  expect_idle();
}

TEST_F(Errors, TraceBackNamesEachFrameWithItsCallPositionAndArguments) {
  program_builder a_b("a.c"), b_b("b.c"), c_b("c.c");
  a_b.function("a", 2).line(3).rpn("1 2 +").line(4).rpn("local:0 \"b\" local:1 1 call_other:4").op(F_RETURN);
  b_b.function("b", 2).line(10).rpn("local:0 \"c\" \"x\" local:1 1 + call_other:4").line(11).op(F_RETURN);
  c_b.function("c", 2, 1).line(20).rpn("local:1").line(21).rpn("0 /").op(F_RETURN);
  object *a = load(a_b, "a"), *bo = load(b_b, "b"), *c = load(c_b, "c");
  clear_debug_log();
  EXPECT_EQ(run_quietly(a, "a", {object_sv(bo), object_sv(c)}), "error: Division by zero\n");
  std::string trace = frame_line("a", "a.c", "a", 4) + "arguments were (b,c)\n" +
                      frame_line("b", "b.c", "b", 10) + "arguments were (c,1)\n" +
                      frame_line("c", "c.c", "c", 21) + "arguments were (\"x\",2)\n" + "locals were: 0\n";
  EXPECT_EQ(debug_log(), "Division by zero\nprogram: c.c, object: c line 21\n" + trace);
  EXPECT_EQ(printed, trace);
}

TEST_F(Errors, CaughtErrorsAreLoggedWithACatchFrame) {
  program_builder b("k.c");
  code &f = b.function("f");
  f.line(1);
  catch_around(f, [](code &c) { c.line(2).rpn("\"oops\" error"); });
  f.line(3).op(F_RETURN);
  object *ob = load(b, "k");
  clear_debug_log();
  EXPECT_EQ(run_quietly(ob, "f"), "\"*oops\"");
  EXPECT_EQ(debug_log(), "caught: oopsprogram: k.c, object: k line 2\n" + frame_line("f", "k.c", "k", 2) +
                             "arguments were ()\n" + frame_line("CATCH", "k.c", "k", 2));
}

// An array nested `depth` deep, whose printed form is deeper than printing allows.
svalue nested(int depth) {
  svalue v = number_sv(1);
  for (int i = 0; i < depth; i++) {
    array *a = allocate_array(1);
    a->item[0] = v;
    v = {T_ARRAY, 0, {.vec = a}};
  }
  return v;
}

TEST_F(Errors, TraceBackPrintingCannotReenterTheErrorHandler) {
  program_builder b("deep.c");
  b.function("boom", 1).rpn("\"boom\" error").op(F_RETURN);
  code &f = b.function("f", 1);
  catch_around(f, "this_object \"boom\" local:0 call_other:3");
  f.op(F_RETURN);
  b.function("g", 1).rpn("this_object \"f\" local:0 call_other:3").op(F_RETURN);
  object *ob = load(b, "deep");
  svalue deep = nested(120);
  // At the top: one error, no "Too many simultaneous errors".
  EXPECT_EQ(run_quietly(ob, "boom", {deep}), "error: boom");
  EXPECT_EQ(num_error, 0);
  // Inside a catch: the catch gets the original error, not the printing's.
  clear_debug_log();
  EXPECT_EQ(run_quietly(ob, "g", {deep}), "\"*boom\"");
  std::string log = debug_log();
  EXPECT_EQ(log.find("structure too deep"), std::string::npos);
  EXPECT_EQ(log.rfind("caught: boom"), log.find("caught: boom")); // reported once
  free_svalue(&deep);
}

TEST_F(Errors, HeartBeatThatFailsIsTurnedOff) {
  efun_override destruct(F_DESTRUCT, test_destruct);
  program_builder b("hb.c");
  b.function("heart_beat").rpn("1 0 /").op(F_RETURN);
  program_builder d_b("dying.c");
  d_b.function("heart_beat").rpn("this_object destruct pop 1 0 /").op(F_RETURN);
  object *ob = load(b, "hb");
  object *dying = load(d_b, "dying");
  // As the heart-beat runner calls it: the object is the current object.
  auto beat = [&](object *o) {
    current_object = o;
    std::string result = run_quietly(o, "heart_beat");
    current_object = nullptr;
    return result;
  };
  set_heart_beat(ob, 1);
  current_heart_beat = ob;
  clear_debug_log();
  EXPECT_EQ(beat(ob), "error: Division by zero\n");
  EXPECT_FALSE(ob->flags & O_HEART_BEAT);
  EXPECT_EQ(current_heart_beat, nullptr);
  EXPECT_NE(debug_log().find("Heart beat in hb turned off.\n"), std::string::npos);
  // An object whose heart beat destructed it is named in the report.
  clear_debug_log();
  EXPECT_EQ(beat(dying), "error: Division by zero\n");
  EXPECT_NE(debug_log().find("error when executing program in destroyed object dying\n"), std::string::npos);
}

} // namespace
