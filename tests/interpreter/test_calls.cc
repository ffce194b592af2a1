// Calls: frames and argument adjustment, inheritance, apply_low with its cache,
// visibility, shadows, call_other in its forms, simulated efuns, and the caller
// bookkeeping behind previous_object(), origin() and this_player().
#include <gtest/gtest.h>

#include <string>

#include "compiler/instrs.h"
#include "core/main.h"
#include "interpreter/asm.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "world/object.h"

namespace {

// Adds nothing to machine_test, so each test here gets its temporary directory, fresh budget and
// the closing check that the stacks are empty and every allocation was given back.
class Calls : public machine_test {};

// An array of objects, released at the end of the scope.
struct object_array {
  // A T_ARRAY that owns the array built below; the destructor frees it.
  svalue value;
  // Items are object values in the given order, so a call over the array answers in that order
  // too.
  explicit object_array(std::vector<object *> obs) {
    array *a = allocate_array(static_cast<int>(obs.size()));
    for (size_t i = 0; i < obs.size(); i++) {
      a->item[i] = object_sv(obs[i]);
      // Each item holds a reference to its object, so one is taken here to match the one given
      // back when free_svalue releases the array at scope end.
      add_ref(obs[i], "test");
    }
    value = {T_ARRAY, 0, {.vec = a}};
  }
  // run() copies its arguments, so the array must only outlive the run() calls made inside the
  // scope.
  ~object_array() { free_svalue(&value); }
};

// Missing arguments read as null and extra ones are dropped, whether the call comes from the
// driver or from code. Locals beyond the arguments start as null too.
TEST_F(Calls, ArgumentsAreAdjustedToTheFunction) {
  program_builder b("args.c");
  b.function("two", 2).rpn("local:0 local:1 aggregate:2").op(F_RETURN);
  b.function("fresh", 0, 2).rpn("local:0 local:1 aggregate:2").op(F_RETURN);
  // Pushes 1 and calls two with one argument, giving ({ 1, null }). It then pushes 1 2 3 and calls
  // two with three, giving ({ 1, 2 }) with the 3 dropped. aggregate:2 puts both results in one
  // array.
  b.function("caller").rpn("1").call("two", 1).rpn("1 2 3").call("two", 3).rpn("aggregate:2").op(F_RETURN);
  object *ob = load(b);
  EXPECT_EQ(run(ob, "two", {number_sv(1)}), "({ 1, null })");
  EXPECT_EQ(run(ob, "two", {number_sv(1), number_sv(2), string_sv("dropped")}), "({ 1, 2 })");
  EXPECT_EQ(run(ob, "fresh"), "({ null, null })");
  EXPECT_EQ(run(ob, "caller"), "({ ({ 1, null }), ({ 1, 2 }) })");
}

// Variables lie in inherit order, then the program's own: base's v is variable 0, second's w is 1
// and derived's own is 2.
TEST_F(Calls, InheritedCodeRunsWithItsOffsetsAndCallsAreVirtual) {
  program_builder base_b("base.c");
  base_b.variable("v");
  base_b.function("f").call("g", 0).op(F_RETURN);
  base_b.function("g").rpn("\"base g\"").op(F_RETURN);
  base_b.function("get_v").rpn("identifier:0").op(F_RETURN);
  program *base = base_b.build();
  programs.push_back(base);

  program_builder second_b("second.c");
  second_b.variable("w");
  second_b.function("get_w").rpn("identifier:0").op(F_RETURN);
  second_b.function("get_w_by_call").call("get_w", 0).op(F_RETURN);
  program *second = second_b.build();
  programs.push_back(second);

  program_builder derived_b("derived.c");
  // The order of these inherits fixes the variable offsets that the expectations below rely on.
  derived_b.inherit(base).inherit(second);
  derived_b.variable("own");
  // Defined after the inherits, this g replaces base's g in place, so base's f reaches it.
  derived_b.function("g").rpn("\"derived g\"").op(F_RETURN);
  derived_b.function("get_own").rpn("identifier:2").op(F_RETURN);
  object *derived = load(derived_b, "derived");
  // Sets v, w and own to 10, 20 and 30 so each getter shows which slot it read.
  for (int i = 0; i < 3; i++) derived->variables[i] = number_sv(10 * (i + 1));
  object *plain = make_test_object(base, "base");
  // Kept in the fixture's list so it is destroyed at the end like the objects made by load().
  objects.push_back(plain);

  EXPECT_EQ(run(derived, "f"), "\"derived g\""); // base's call reaches the redefinition
  EXPECT_EQ(run(plain, "f"), "\"base g\"");
  EXPECT_EQ(run(derived, "get_v"), "10");
  EXPECT_EQ(run(derived, "get_w"), "20"); // second's variable 0 is the object's variable 1
  EXPECT_EQ(run(derived, "get_w_by_call"), "20");
  EXPECT_EQ(run(derived, "get_own"), "30");
}

// A prototype has an entry but no code: a local call to it is an error, and the driver finds
// nothing to call.
TEST_F(Calls, OnlyDeclaredFunctionsCannotBeCalled) {
  program_builder b("proto.c");
  b.prototype("later");
  b.function("f").call("later", 0).op(F_RETURN);
  object *ob = load(b);
  EXPECT_EQ(run(ob, "f"), "error: Undefined function: later\n");
  EXPECT_EQ(run(ob, "later"), "no function");
  EXPECT_EQ(run(ob, ":f"), "error: Illegal function call\n");
}

// Static functions refuse calls from the driver and from other objects but answer the object's own
// call_other. Private functions answer only local calls.
TEST_F(Calls, StaticAndPrivateVisibility) {
  program_builder v("visibility.c");
  v.function("hidden", 0, 0, TYPE_NUMBER | MOD_STATIC).rpn("1").op(F_RETURN);
  v.function("secret", 0, 0, TYPE_NUMBER | MOD_PRIVATE).rpn("2").op(F_RETURN);
  v.function("self", 1).rpn("this_object local:0 call_other:2").op(F_RETURN);
  v.function("local_secret").call("secret", 0).op(F_RETURN);
  program_builder w("caller.c");
  w.function("call", 2).rpn("local:0 local:1 call_other:2").op(F_RETURN);
  object *ob = load(v, "v");
  object *other = load(w, "w");

  // Refused from outside first: that must not hide the function from the object itself.
  EXPECT_EQ(run(ob, "hidden"), "no function");
  EXPECT_EQ(run(other, "call", {object_sv(ob), string_sv("hidden")}), "undefined");
  EXPECT_EQ(run(ob, "self", {string_sv("hidden")}), "1");
  // The check is repeated after the object's own successful call, so whatever that call left
  // behind must not let an outside caller in.
  EXPECT_EQ(run(other, "call", {object_sv(ob), string_sv("hidden")}), "undefined");
  // Private: never by name, always by a local call.
  EXPECT_EQ(run(ob, "self", {string_sv("secret")}), "undefined");
  EXPECT_EQ(run(ob, "secret"), "no function");
  EXPECT_EQ(run(ob, "local_secret"), "2");
}

// Ten calls of f: the first looks it up and fills a slot, the other 9 hit. Three calls of a
// missing name: the first fills a second slot with the miss, the next 2 hit. That gives 13 calls,
// 11 hits and 2 slots.
TEST_F(Calls, FunctionCacheCountsLookUpsHitsAndRememberedMisses) {
  program_builder b("cache.c");
  b.function("f").rpn("1").op(F_RETURN);
  object *ob = load(b);
  // The counters are global and never reset, so the test measures differences from this snapshot.
  uint32_t calls = apply_low_call_others, hits = apply_low_cache_hits;
  uint32_t filled = apply_low_slots_used + apply_low_collisions;
  for (int i = 0; i < 10; i++) EXPECT_EQ(run(ob, "f"), "1");
  EXPECT_EQ(apply_low_call_others - calls, 10u);
  EXPECT_EQ(apply_low_cache_hits - hits, 9u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(run(ob, "missing"), "no function");
  EXPECT_EQ(apply_low_call_others - calls, 13u);
  EXPECT_EQ(apply_low_cache_hits - hits, 11u); // the miss is remembered
  EXPECT_EQ(apply_low_slots_used + apply_low_collisions - filled, 2u);

  testing::internal::CaptureStderr(); // no user is connected: the report goes there
  // cache_stats answers 0 and writes its report, which is checked below.
  EXPECT_EQ(eval("cache_stats"), "0");
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("]Function cache information\n]-------------------------------\n]% cache hits: "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("]cache size:            2048\n"), std::string::npos) << report;
}

// The shadow link is set in both directions by hand. A call from outside goes to the shadow when
// it defines the function and otherwise to the shadowed object.
TEST_F(Calls, ShadowsRouteCallsFromOutside) {
  program_builder o_b("o.c"), s_b("s.c"), t_b("t.c");
  o_b.function("f").rpn("\"O\"").op(F_RETURN);
  o_b.function("h").rpn("\"O h\"").op(F_RETURN);
  s_b.function("f").rpn("\"S\"").op(F_RETURN);
  s_b.function("call_shadowed", 2).rpn("local:0 local:1 call_other:2").op(F_RETURN);
  t_b.function("call", 2).rpn("local:0 local:1 call_other:2").op(F_RETURN);
  object *o = load(o_b, "o"), *s = load(s_b, "s"), *t = load(t_b, "t");
  o->shadowed = s;
  s->shadowing = o;
  EXPECT_EQ(run(o, "f"), "\"S\"");
  EXPECT_EQ(run(t, "call", {object_sv(o), string_sv("f")}), "\"S\"");
  EXPECT_EQ(run(t, "call", {object_sv(o), string_sv("h")}), "\"O h\""); // passed on
  // The shadow's own call_other to o reaches o's f instead of coming back to the shadow.
  EXPECT_EQ(run(s, "call_shadowed", {object_sv(o), string_sv("f")}), "\"O\"");
}

// shadow(ob, 1) tries to attach and shadow(ob, 0) asks for ob's shadow. The refusals are tried one
// at a time, with links and globals set by hand for each and undone before the next.
TEST_F(Calls, ShadowEfunChecks) {
  program_builder victim_b("victim.c"), shadow_b("shadow.c");
  victim_b.function("guarded", 0, 0, TYPE_NUMBER | MOD_NOMASK).rpn("1").op(F_RETURN);
  victim_b.function("plain").rpn("1").op(F_RETURN);
  shadow_b.function("attach", 1).rpn("local:0 1 shadow").op(F_RETURN);
  shadow_b.function("ask", 1).rpn("local:0 0 shadow").op(F_RETURN);
  shadow_b.function("self").rpn("this_object 1 shadow").op(F_RETURN);
  program_builder nomask_b("nomask_shadow.c");
  nomask_b.function("guarded").rpn("2").op(F_RETURN);
  nomask_b.function("attach", 1).rpn("local:0 1 shadow").op(F_RETURN);
  object *victim = load(victim_b, "victim"), *sh = load(shadow_b, "shadow");
  object *bad = load(nomask_b, "nomask_shadow"), *other = load(victim_b, "other");

  EXPECT_EQ(run(sh, "self"), "error: shadow: Can't shadow self\n");
  EXPECT_EQ(run(bad, "attach", {object_sv(victim)}), "error: Illegal to shadow 'nomask' function \"guarded\".\n");
  // With no master to ask (a master without valid_shadow), shadowing is refused.
  EXPECT_EQ(run(sh, "attach", {object_sv(victim)}), "0");
  // master_ob is a global, so it is cleared again right after the check.
  master_ob = victim;
  EXPECT_EQ(run(sh, "attach", {object_sv(victim)}), "error: shadow: cannot shadow the master object.\n");
  master_ob = nullptr;
  sh->super = other;
  EXPECT_EQ(run(sh, "attach", {object_sv(victim)}),
            "error: shadow: The shadow must not reside inside another object.\n");
  sh->super = nullptr;
  other->shadowing = victim; // linked by hand: other shadows victim
  victim->shadowed = other;
  EXPECT_EQ(run(sh, "attach", {object_sv(other)}), "error: shadow: Can't shadow a shadow.\n");
  // Asking about victim names its shadow other; other has no shadow, so that answer is 0.
  EXPECT_EQ(run(sh, "ask", {object_sv(victim)}), "OBJ(other)");
  EXPECT_EQ(run(sh, "ask", {object_sv(other)}), "0");
  EXPECT_EQ(eval("local:0 query_shadowing", 0, {object_sv(other)}), "OBJ(victim)");
  sh->shadowing = victim;
  EXPECT_EQ(run(sh, "attach", {object_sv(other)}), "error: shadow: Already shadowing.\n");
  // Shadowed by `other` (which lacks attach, so the call comes back to sh).
  sh->shadowing = nullptr;
  victim->shadowed = nullptr;
  other->shadowing = sh;
  sh->shadowed = other;
  EXPECT_EQ(run(sh, "attach", {object_sv(victim)}), "error: shadow: Can't shadow when shadowed.\n");
}

TEST_F(Calls, CallOtherForms) {
  program_builder d_b("d.c"), e_b("e.c");
  d_b.function("f").rpn("7").op(F_RETURN);
  d_b.function("sum", 3).rpn("local:0 local:1 + local:2 +").op(F_RETURN);
  d_b.function("kill", 1).rpn("local:0 destruct").op(F_RETURN);
  // A destructed object's code runs on to its end, but calls nothing and is nobody.
  d_b.function("vanish", 1).rpn("this_object destruct pop local:0 \"f\" call_other:2 this_object aggregate:2")
      .op(F_RETURN);
  e_b.function("call", 2).rpn("local:0 local:1 call_other:2").op(F_RETURN);
  e_b.function("call1", 3).rpn("local:0 local:1 local:2 call_other:3").op(F_RETURN);
  object *d1 = load(d_b, "d1"), *d2 = load(d_b, "d2"), *d3 = load(d_b, "d3"), *e = load(e_b, "e");
  // Destruct only sets the flag and zeroes stack references for this scope, so destructed objects
  // stay loaded.
  efun_override destruct(F_DESTRUCT, test_destruct);

  EXPECT_EQ(run(e, "call", {object_sv(d1), string_sv("missing")}), "undefined");
  EXPECT_EQ(run(e, "call", {object_sv(d1), string_sv("a:b")}), "error: Illegal function name in call_other: a:b\n");
  // A name is loaded when it is not found; an object without an effective user may not.
  EXPECT_EQ(run(e, "call", {string_sv("/d"), string_sv("f")}),
            "error: Can't load objects when no effective user.\n");
  // The array gives the name and the first arguments, and the trailing 1 is appended: sum(10, 20,
  // 1) = 31.
  EXPECT_EQ(eval("local:0 \"sum\" 10 20 aggregate:3 1 call_other:3", 0, {object_sv(d1)}), "31");
  EXPECT_EQ(eval("local:0 1 aggregate:1 call_other:2", 0, {object_sv(d1)}),
            "error: call_other: 1st elem of array for arg 2 must be a string\n");
  {
    object_array all({d1, d2, d3});
    d2->flags |= O_DESTRUCTED;
    // Each element is called in turn, and the destructed d2 contributes 0 instead of a result.
    EXPECT_EQ(run(e, "call", {all.value, string_sv("f")}), "({ 7, 0, 7 })");
    d2->flags &= static_cast<uint16_t>(~O_DESTRUCTED);
  }
  // The call made after the self-destruct gives undefined, and this_object then gives 0.
  EXPECT_EQ(run(d2, "vanish", {object_sv(d1)}), "({ undefined, 0 })");
  d2->flags &= static_cast<uint16_t>(~O_DESTRUCTED);
  {
    // d1 destructs d3 while the array is being called: d3 is not called.
    object_array all({d1, d3});
    // d1's kill destructs d3 before its turn, so d3's slot is 0 and d3 is never called.
    EXPECT_EQ(run(e, "call1", {all.value, string_sv("kill"), object_sv(d3)}), "({ 1, 0 })");
    EXPECT_TRUE(d3->flags & O_DESTRUCTED);
  }
}

TEST_F(Calls, DestructedObjectsReadAsZero) {
  program_builder b("holder.c");
  b.variable("held");
  b.function("global").rpn("identifier:0").op(F_RETURN);
  b.function("local", 1).rpn("local:0").op(F_RETURN);
  object *holder = load(b, "holder"), *gone = load(b, "gone");
  // The stored object value counts as a reference, hence the add_ref on the next line.
  holder->variables[0] = object_sv(gone);
  add_ref(gone, "test");
  gone->flags |= O_DESTRUCTED;
  // Reading the variable also replaces the stored reference with 0, as the next line checks.
  EXPECT_EQ(run(holder, "global"), "null");
  EXPECT_EQ(describe_value(&holder->variables[0]), "0");
  EXPECT_EQ(run(holder, "local", {object_sv(gone)}), "0");
}

TEST_F(Calls, CallerBookkeeping) {
  program_builder c_b("c.c"), a_b("a.c"), b_b("b.c");
  c_b.function("chain").rpn("-1 previous_object:1").op(F_RETURN);
  c_b.function("previous").rpn("previous_object:0").op(F_RETURN);
  for (int n : {1, 2, 30, -2})
    c_b.function(("previous" + std::to_string(n)).c_str()).rpn(std::to_string(n) + " previous_object:1").op(F_RETURN);
  c_b.function("origin").rpn("origin").op(F_RETURN);
  c_b.function("local_origin").call("origin", 0).op(F_RETURN);
  c_b.function("me").rpn("this_object").op(F_RETURN);
  a_b.function("middle", 2).rpn("local:0 local:1 call_other:2").op(F_RETURN);
  // start(a, c, fun) has a call c->fun(), so the chain is driver to b, to a, to c.
  b_b.function("start", 3).rpn("local:0 \"middle\" local:1 local:2 call_other:4").op(F_RETURN);
  object *c = load(c_b, "c"), *a = load(a_b, "a"), *bo = load(b_b, "b");
  auto via_b = [&](const char *fun) { return run(bo, "start", {object_sv(a), object_sv(c), string_sv(fun)}); };

  // B calls A, A calls C: from C, A and then B; the driver's call into B records nobody.
  EXPECT_EQ(via_b("chain"), "({ OBJ(a), OBJ(b), 0, 0 })");
  EXPECT_EQ(via_b("previous"), "OBJ(a)");
  EXPECT_EQ(via_b("previous1"), "OBJ(b)");
  EXPECT_EQ(via_b("previous2"), "0");
  EXPECT_EQ(via_b("previous30"), "0");
  EXPECT_EQ(via_b("previous-2"), "error: Illegal negative argument to previous_object()\n");
  // origin gives different values for c reached by call_other here, from the driver, and by a
  // local call.
  EXPECT_EQ(via_b("origin"), "4");
  EXPECT_EQ(run(c, "origin"), "1");
  EXPECT_EQ(run(c, "local_origin"), "2");
  EXPECT_EQ(run(c, "me"), "OBJ(c)");

  // this_player() reads command_giver, and this_player(1) reads current_interactive. Both are
  // reset before the last check so that no player is left.
  command_giver = a;
  EXPECT_EQ(eval("this_player"), "OBJ(a)");
  current_interactive = bo;
  EXPECT_EQ(eval("1 this_player:1"), "OBJ(b)");
  EXPECT_EQ(eval("this_player"), "OBJ(a)");
  command_giver = current_interactive = nullptr;
  EXPECT_EQ(eval("this_player"), "0");
}

TEST_F(Calls, FunctionExistsFollowsInheritance) {
  program_builder room_b("std/room.c");
  room_b.function("look").rpn("1").op(F_RETURN);
  room_b.function("quiet", 0, 0, TYPE_NUMBER | MOD_STATIC).rpn("1").op(F_RETURN);
  program *room = room_b.build();
  programs.push_back(room);
  program_builder b("rooms/hall.c");
  b.inherit(room);
  b.function("ask", 1).rpn("local:0 this_object function_exists").op(F_RETURN);
  object *hall = load(b, "rooms/hall");
  program_builder o_b("outside.c");
  o_b.function("ask", 2).rpn("local:0 local:1 function_exists").op(F_RETURN);
  object *outside = load(o_b, "outside");
  // Answers the name of the program holding the function, with a leading slash and no ".c".
  EXPECT_EQ(run(hall, "ask", {string_sv("look")}), "\"/std/room\"");
  EXPECT_EQ(run(hall, "ask", {string_sv("ask")}), "\"/rooms/hall\"");
  EXPECT_EQ(run(hall, "ask", {string_sv("quiet")}), "\"/std/room\"");
  // The static function is reported when an object asks about itself, but not to another object.
  EXPECT_EQ(run(outside, "ask", {string_sv("quiet"), object_sv(hall)}), "0");
  EXPECT_EQ(run(hall, "ask", {string_sv("never a function name")}), "0");
}

TEST_F(Calls, SimulatedEfuns) {
  program_builder s_b("secure/simul_efun.c"), u_b("user.c");
  s_b.function("twice", 1).rpn("local:0 2 * origin aggregate:2").op(F_RETURN);
  u_b.function("use").rpn("\"twice\" 21 simul_efun:2").op(F_RETURN);
  u_b.function("gone").rpn("\"vanished\" simul_efun:1").op(F_RETURN);
  object *user = load(u_b, "user");
  // Before simul_efun_ob is set the call tries to load that object and fails.
  EXPECT_EQ(run(user, "use"), "error: Can't load objects when no effective user.\n");
  simul_efun_ob = load(s_b, "secure/simul_efun");
  EXPECT_EQ(run(user, "use"), "({ 42, 8 })");
  // The name is absent from the simul_efun program, so the call is an error.
  EXPECT_EQ(run(user, "gone"), "error: vanished is no longer a simul_efun.\n");
  simul_efun_ob = nullptr;
}

// call_function runs a function record directly and leaves nothing on the stack.
TEST_F(Calls, CallFunctionRunsAKnownRecordAndDropsItsResult) {
  program_builder b("beat.c");
  b.variable("beats");
  b.function("heart_beat").rpn("push_identifier_lvalue:0 inc(x) \"ignored\"").op(F_RETURN);
  b.prototype("declared");
  object *ob = load(b, "beat");
  // call_function is given no object, so the current object is set around the calls and cleared
  // afterwards.
  current_object = ob;
  call_function(ob->prog, &ob->prog->functions[ob->prog->heart_beat]);
  // Record 1 is the prototype. beats stays 1 after both calls, so only heart_beat's code ran, and
  // expect_idle shows its "ignored" result was dropped.
  call_function(ob->prog, &ob->prog->functions[1]);
  current_object = nullptr;
  EXPECT_EQ(describe_value(&ob->variables[0]), "1");
  expect_idle();
}

} // namespace
