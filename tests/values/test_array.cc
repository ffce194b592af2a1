// Arrays: allocation limits, slicing, concatenation, set operations, explode and
// implode, the built-in sort and sameval.
#include <pthread.h>

#include <algorithm>

#include "core/malloc.h"

#include "container_fixture.h"
#include "values/mstring.h"
#include "values/qsort.h"

namespace {

using ArrayTest = ContainerTest;

// Wraps each integer as a number value. Numbers hold no references, so the list can be handed to
// array_of or used as set_case operands without any balancing frees.
std::vector<svalue> ints(std::initializer_list<int> list) {
  std::vector<svalue> out;
  for (int n : list) out.push_back(num(n));
  return out;
}

// The limit of 70000 lies above 65535, so a size kept in sixteen bits would wrap. The cases check
// both sides of the limit, and that every element of a new array starts as number 0. A size of 0
// returns the shared empty array, and free_vector then drops the reference it handed out.
TEST_F(ArrayTest, AllocationHonoursTheMaximumAboveSixteenBits) {
  set_container_limits({.array = 70000});
  struct {
    int n;
    const char *error;
  } cases[] = {{-1, "Illegal array size.\n"}, {70001, "Illegal array size.\n"}, {0, ""},
               {1, ""},                       {70000, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    array *v = nullptr;
    // error_message returns "" when nothing is raised, so v stays null only in the refused cases,
    // which the next line skips.
    EXPECT_EQ(error_message([&] { v = allocate_array(c.n); }), c.error);
    if (!v) continue;
    ASSERT_EQ(v->size, static_cast<uint32_t>(c.n));
    if (c.n == 0) {
      EXPECT_EQ(v, &null_vector);
    }
    for (uint32_t i = 0; i < v->size; i++)
      ASSERT_TRUE(v->item[i].type == T_NUMBER && v->item[i].u.number == 0) << i;
    free_vector(v);
  }
}

// All 70000 requests for an empty array hand out the one null_vector. Its counter must climb past
// 65535 without wrapping. Freeing every handle brings it back to the value that TearDown compares
// with the baseline.
TEST_F(ArrayTest, EmptyArrayHoldsMoreThan65535References) {
  uint32_t before = null_vector.ref;
  std::vector<array *> empties;
  for (int i = 0; i < 70000; i++) empties.push_back(allocate_array(0));
  EXPECT_EQ(null_vector.ref, before + 70000);
  int others = 0;
  for (array *v : empties) {
    others += v != &null_vector;
    free_vector(v);
  }
  EXPECT_EQ(others, 0);
}

TEST_F(ArrayTest, Slice) {
  struct {
    int from, to;
    const char *expected;
  } cases[] = {
      {1, 3, "({ 1 2 3 })"}, {-5, 1, "({ 0 1 })"}, {3, 99, "({ 3 4 })"}, {2, 2, "({ 2 })"},
      {3, 2, "({ })"},       {7, 9, "({ })"},      {0, -1, "({ })"},
  };
  // a is freed once, after all cases: slice_array leaves its operand with the caller, so the same
  // a serves every case.
  array *a = array_of(ints({0, 1, 2, 3, 4}));
  for (const auto &c : cases) {
    array *r = slice_array(a, c.from, c.to);
    EXPECT_EQ(describe(r), c.expected) << c.from << ".." << c.to;
    free_vector(r);
  }
  free_vector(a);
}

// Each case reloads the limits, so max is the maximum array size that explode_string must obey.
// Leading delimiters are skipped and one trailing delimiter is dropped: "a,b," gives two pieces,
// while "a,b,," keeps an empty third. Text made only of delimiters gives no pieces. An empty
// delimiter splits into single characters, up to the maximum. Matching is left to right without
// overlap, so "xaaa" at "aa" leaves the piece "a".
TEST_F(ArrayTest, Explode) {
  struct {
    const char *text, *delimiter;
    int max;
    const char *expected;
  } cases[] = {
      {"", ",", 1000, "({ })"},
      {",,,", ",", 1000, "({ })"},
      {"abc", "abc", 1000, "({ })"},
      {"abc", "", 1000, R"(({ "a" "b" "c" }))"},
      {"abc", "", 2, R"(({ "a" "b" }))"},
      {"a,b,", ",", 1000, R"(({ "a" "b" }))"},
      {"a,b,,", ",", 1000, R"(({ "a" "b" "" }))"},
      {"a,,b", ",", 1000, R"(({ "a" "" "b" }))"},
      {",,a,b,", ",", 1000, R"(({ "a" "b" }))"},
      {"abc", ",", 1000, R"(({ "abc" }))"},
      {"a::b::::c::", "::", 1000, R"(({ "a" "b" "" "c" }))"},
      {"xaaa", "aa", 1000, R"(({ "x" "a" }))"},
      // At the maximum the last piece keeps the unsplit rest.
      {"a,b,c,d,e", ",", 3, R"(({ "a" "b" "c,d,e" }))"},
      {"a,b,", ",", 2, R"(({ "a" "b," }))"},
      {"a,b", ",", 1, R"(({ "a,b" }))"},
      {"a,b", ",", 0, "({ })"},
  };
  for (const auto &c : cases) {
    // The limit stays in force for later cases; TearDown reloads the defaults when the test ends.
    set_container_limits({.array = c.max});
    array *r = explode_string(c.text, c.delimiter);
    EXPECT_EQ(describe(r), c.expected) << '"' << c.text << "\" at \"" << c.delimiter << "\", max " << c.max;
    free_vector(r);
  }
}

// Only string elements are joined. Other elements are skipped together with their delimiter, so ({
// "a" 1 "b" }) gives a-b, and an array with no strings gives the empty string. Empty strings still
// take their delimiters: "", "x", "" gives ", x, ".
TEST_F(ArrayTest, Implode) {
  struct {
    std::vector<svalue> items;
    const char *delimiter, *expected;
  } cases[] = {
      {{}, ",", ""},
      {{num(1), num(2)}, ",", ""},
      {{cstr("a"), num(1), cstr("b")}, "-", "a-b"},
      {{cstr("a")}, "-", "a"},
      {{cstr(""), cstr("x"), cstr("")}, ", ", ", x, "},
  };
  for (const auto &c : cases) {
    array *a = array_of(c.items);
    // The result is a heap string released with mstring_free. The expected "" in the empty cases
    // shows that a string, not null, comes back.
    char *text = implode_string(a, c.delimiter);
    EXPECT_STREQ(text, c.expected);
    mstring_free(text);
    free_vector(a);
  }
}

// add_array consumes both operands. The empty operand's reference to null_vector is dropped, and
// the other operand comes back as the same record with its single reference, so one free_vector
// ends it.
TEST_F(ArrayTest, ConcatenationWithAnEmptyOperandReturnsTheOther) {
  array *a = array_of(ints({1}));
  array *r = add_array(allocate_array(0), a);
  EXPECT_EQ(r, a);
  r = add_array(r, allocate_array(0));
  EXPECT_EQ(r, a);
  EXPECT_EQ(r->ref, 1u);
  free_vector(r);
}

// a is given one reference per operand, so add_array may grow the record in place. The shared
// string gains one reference for its copy in the new half. The private mstr string is not
// duplicated: its own count is raised to 2.
TEST_F(ArrayTest, SelfConcatenationDoublesTheRecordInPlace) {
  fake_owner maker, adder;
  owner_ledger::install();
  current_object = &maker.ob;
  array *a = array_of({num(1), mstr("dbl"), real(2.5f)});
  svalue shared = {T_STRING, STRING_SHARED, {.string = make_shared_string("shared")}};
  a->item[0] = shared; // the array takes over the reference
  // refs is read after the array holds the string, so the check below expects exactly one more
  // reference, for the copied element.
  unsigned refs = shared_string_refs(shared.u.string);

  // current_object changes before the add to show whose owners are charged. The grown record stays
  // the maker's, and the adder is charged nothing.
  current_object = &adder.ob;
  a->ref++; // the right operand
  a = add_array(a, a);
  EXPECT_EQ(describe(a), R"(({ "shared" "dbl" 2.5f "shared" "dbl" 2.5f }))");
  EXPECT_EQ(a->ref, 1u);
  EXPECT_EQ(shared_string_refs(shared.u.string), refs + 1);
  EXPECT_EQ(a->item[1].u.string, a->item[4].u.string) << "a private string is shared under its count";
  EXPECT_EQ(mstring_head(a->item[1].u.string)->ref, 2u);
  // The maker's record grew: the new elements are charged to its owners.
  EXPECT_EQ(owner_ledger::of(maker), 6);
  EXPECT_EQ(owner_ledger::of(adder), 0);
  free_vector(a);
  // Freeing the six-element record takes back its whole charge of six, so the maker's ledger
  // returns to zero.
  EXPECT_EQ(owner_ledger::of(maker), 0);
}

// Runs all four combinations of an extra holder on each operand. An extra reference stands for
// another holder, who must find its array unchanged afterwards. With a_shared, the result is a new
// three-element record charged to the adder. Otherwise a is grown by one element on the maker's
// account. b's extra holder keeps b's one element charged to the maker.
TEST_F(ArrayTest, ConcatenationReusesRecordsHeldOnlyByTheOperands) {
  fake_owner maker, adder;
  for (bool a_shared : {false, true}) {
    for (bool b_shared : {false, true}) {
      SCOPED_TRACE(testing::Message() << "a shared " << a_shared << ", b shared " << b_shared);
      owner_ledger::install();
      current_object = &maker.ob;
      array *a = array_of({num(1), cstr("left")});
      array *b = array_of({num(2)});
      b->item[0] = {T_STRING, STRING_SHARED, {.string = make_shared_string("right")}};
      unsigned right_refs = shared_string_refs(b->item[0].u.string);
      if (a_shared) a->ref++;
      if (b_shared) b->ref++;

      current_object = &adder.ob;
      array *r = add_array(a, b);
      EXPECT_EQ(describe(r), R"(({ 1 "left" "right" }))");
      // A left record held by nobody else is grown in place and stays its maker's; a
      // shared one is copied into a record of the current object's.
      EXPECT_EQ(owner_ledger::of(maker), (a_shared ? 2 : 3) + (b_shared ? 1 : 0));
      EXPECT_EQ(owner_ledger::of(adder), a_shared ? 3 : 0);
      // right_refs already counts b's own hold. A shared b keeps that reference, so the result
      // adds exactly one; an unshared b hands its reference over.
      EXPECT_EQ(shared_string_refs(r->item[2].u.string), right_refs + (b_shared ? 1 : 0));
      if (a_shared) {
        EXPECT_EQ(describe(a), R"(({ 1 "left" }))");
        free_vector(a);
      }
      if (b_shared) {
        EXPECT_EQ(describe(b), R"(({ "right" }))");
        free_vector(b);
      }
      free_vector(r);
      EXPECT_EQ(owner_ledger::of(maker), 0);
      EXPECT_EQ(owner_ledger::of(adder), 0);
    }
  }
}

// a doubles from one element: 1, 2, 4 … 65536. The next doubling, to 131072, exceeds 70000 and
// raises. The error comes before add_array touches either operand, so a keeps both references
// taken for the failed call, and all 65536 elements.
TEST_F(ArrayTest, ConcatenationBeyondTheMaximumRaisesBeforeConsumingAnything) {
  set_container_limits({.array = 70000});
  // a += a until the sum passes the maximum: the size never wraps.
  array *a = array_of(ints({7}));
  std::string message;
  for (int i = 0; i < 20 && message.empty(); i++) {
    a->ref++;
    message = error_message([&] { a = add_array(a, a); });
  }
  EXPECT_EQ(message, "Illegal array size.\n");
  EXPECT_EQ(a->ref, 2u);
  a->ref--;
  EXPECT_EQ(a->size, 65536u);
  EXPECT_EQ(a->item[65535].u.number, 7);

  // With the limit at 65540, 65536 + 5 = 65541 is one too many, and the error leaves both operands
  // at one reference. slice_array(b, 0, 3) is inclusive and gives four elements: 65536 + 4 is
  // exactly the maximum, which is allowed.
  array *b = array_of(ints({1, 2, 3, 4, 5}));
  set_container_limits({.array = 65540});
  EXPECT_EQ(error_message([&] { add_array(a, b); }), "Illegal array size.\n");
  EXPECT_EQ(a->ref, 1u);
  EXPECT_EQ(b->ref, 1u);
  // add_array consumes a and the slice, so only r and b are left to free.
  array *r = add_array(a, slice_array(b, 0, 3));
  EXPECT_EQ(r->size, 65540u);
  free_vector(r);
  free_vector(b);
}

struct set_case {
  std::vector<svalue> a, b;
  const char *expected;
};

// Every element of a that equals any element of b is removed, duplicates included, and the rest
// keep a's order. For example, 3 1 2 1 minus 1 gives 3 2.
TEST_F(ArrayTest, Subtract) {
  set_case cases[] = {
      {ints({1, 2, 2, 3}), ints({2}), "({ 1 3 })"},
      {ints({3, 1, 2, 1}), ints({1}), "({ 3 2 })"},
      {ints({1, 2, 3, 4, 5, 6}), ints({6}), "({ 1 2 3 4 5 })"},
      {ints({1, 2, 3, 4}), ints({3, 1, 2}), "({ 4 })"},
      {ints({1, 2}), {}, "({ 1 2 })"},
      {{}, ints({1}), "({ })"},
      // Order is by payload then type: int 0, float 0.0 and "0" are different values.
      {{num(0), real(0.0f), cstr("0")}, ints({0}), R"(({ 0f "0" }))"},
      {{num(0), real(0.0f)}, {real(0.0f)}, "({ 0 })"},
      {{real(1.5f), real(2.5f)}, {real(1.5f)}, "({ 2.5f })"},
      // A text built at run time is found although b's copy is the only shared one.
      {{mstr("run-time text"), mstr("text nobody shares")}, {cstr("run-time text")},
       R"(({ "text nobody shares" }))"},
      {{cstr("a"), cstr("b")}, {mstr("b")}, R"(({ "a" }))"},
  };
  // subtract_array leaves both operands with the caller, so the result, b and a are each freed
  // here.
  for (auto &c : cases) {
    array *a = array_of(c.a), *b = array_of(c.b);
    array *r = subtract_array(a, b);
    EXPECT_EQ(describe(r), c.expected) << describe(a) << " - " << describe(b);
    for (uint32_t i = 0; i < b->size; i++) EXPECT_EQ(b->item[i].type, T_NUMBER) << "b not used up";
    free_vector(r);
    free_vector(b);
    free_vector(a);
  }
}

// The result is sorted ascending and holds each common value as often as the smaller of its two
// counts. 1 1 2 with 1 2 2 gives 1 2; 1 1 1 with 1 1 gives 1 1; 5 -1 3 gives -1 3 5.
TEST_F(ArrayTest, Intersect) {
  set_case cases[] = {
      {ints({1, 1, 2}), ints({1, 2, 2}), "({ 1 2 })"},
      {ints({1, 1, 1}), ints({1, 1}), "({ 1 1 })"},
      {ints({5, -1, 3}), ints({3, 9, 5, -1}), "({ -1 3 5 })"},
      {ints({1, 2, 3, 4}), ints({4, 3, 2, 1}), "({ 1 2 3 4 })"},
      {ints({1}), {}, "({ })"},
      {{}, ints({1}), "({ })"},
      {{num(0), real(0.0f)}, {real(0.0f)}, "({ 0f })"},
      {{cstr("b"), cstr("a")}, {mstr("a"), cstr("c")}, R"(({ "a" }))"},
  };
  for (auto &c : cases) {
    array *a = array_of(c.a), *b = array_of(c.b);
    std::string operands = describe(a) + " & " + describe(b);
    // intersect_array consumes both operands. That is why the operands are described before the
    // call, and why a and b are never freed here.
    array *r = intersect_array(a, b);
    EXPECT_EQ(describe(r), c.expected) << operands;
    free_vector(r);
  }
}

// a's count of three is one for another holder and one for each operand. intersect_array sorts
// copies rather than a itself and drops both operand references. The other holder is left an array
// still in its first order, 3 1 2 2.
TEST_F(ArrayTest, IntersectCopiesOperandsThatOthersHold) {
  array *a = array_of(ints({3, 1, 2, 2}));
  a->ref += 2; // another holder, and both operands
  array *r = intersect_array(a, a);
  EXPECT_EQ(describe(r), "({ 1 2 2 3 })");
  EXPECT_EQ(a->ref, 1u);
  EXPECT_EQ(describe(a), "({ 3 1 2 2 })");
  free_vector(r);
  free_vector(a);
}

// gone is flagged destructed, and each ob() adds a reference to it. The final check of 1 proves
// that every reference taken by ob() was released, by the operations or by free_vector.
TEST_F(ArrayTest, DestructedObjectsCountAsZeroInSetOperations) {
  fake_owner gone;
  gone.ob.flags = O_DESTRUCTED;
  auto ob = [&] {
    add_ref(&gone.ob, "test");
    return svalue{T_OBJECT, 0, {.ob = &gone.ob}};
  };

  array *a = array_of({ob(), num(5)}), *b = array_of(ints({0}));
  // In a, the destructed object is turned into 0, so b's 0 removes it.
  array *r = subtract_array(a, b);
  EXPECT_EQ(describe(r), "({ 5 })");
  EXPECT_EQ(describe(a), "({ 0 5 })") << "the destructed object is replaced in a itself";
  free_vector(r);
  free_vector(b);
  free_vector(a);

  a = array_of(ints({0, 5}));
  b = array_of({ob()});
  // An object in b likewise counts as 0, and removes a's 0.
  r = subtract_array(a, b);
  EXPECT_EQ(describe(r), "({ 5 })");
  free_vector(r);
  free_vector(b);
  free_vector(a);

  // intersect_array consumes both freshly built operands. The 0 that stands for the object meets
  // b's 0.
  r = intersect_array(array_of({ob(), num(5)}), array_of(ints({0})));
  EXPECT_EQ(describe(r), "({ 0 })");
  free_vector(r);
  EXPECT_EQ(gone.ob.ref, 1);
}

// Builds an array of two-element arrays, each a number and a constant string. The outer array
// takes over each inner one.
array *pairs(std::initializer_list<std::pair<int, const char *>> list) {
  std::vector<svalue> items;
  for (auto [n, s] : list) items.push_back(arrv(array_of({num(n), cstr(s)})));
  return array_of(items);
}

// dir 1 sorts ascending and -1 descending. The string case, sorted with dir 0, comes out ascending
// in byte order: "B" before "a", and "a" before "ab". Arrays of one element or none come back as
// they were.
TEST_F(ArrayTest, BuiltinSort) {
  struct {
    std::vector<svalue> items;
    int dir;
    const char *expected;
  } cases[] = {
      {ints({3, -1, 2, 3, 0}), 1, "({ -1 0 2 3 3 })"},
      {ints({3, -1, 2, 3, 0}), -1, "({ 3 3 2 0 -1 })"},
      {{cstr("b"), cstr("B"), cstr("ab"), cstr("a")}, 0, R"(({ "B" "a" "ab" "b" }))"},
      {{real(2.5f), real(-1.0f), real(0.5f)}, 1, "({ -1f 0.5f 2.5f })"},
      {{num(1)}, 1, "({ 1 })"},
      {{}, 1, "({ })"},
  };
  for (auto &c : cases) {
    array *a = array_of(c.items);
    builtin_sort_array(a, c.dir);
    EXPECT_EQ(describe(a), c.expected);
    free_vector(a);
  }
}

TEST_F(ArrayTest, BuiltinSortLeavesTiesInQuicksortOrder) {
  // Arrays sort by their first elements; the letters show where the ties went. A
  // stable sort would give b d a c.
  array *a = pairs({{1, "a"}, {0, "b"}, {1, "c"}, {0, "d"}});
  builtin_sort_array(a, 1);
  EXPECT_EQ(describe(a), R"(({ ({ 0 "b" }) ({ 0 "d" }) ({ 1 "c" }) ({ 1 "a" }) }))");
  free_vector(a);

  // A fresh copy is built, since the first sort reordered a in place.
  a = pairs({{1, "a"}, {0, "b"}, {1, "c"}, {0, "d"}});
  // Descending is not the ascending result reversed: the 1s come out c a and the 0s b d.
  builtin_sort_array(a, -1);
  EXPECT_EQ(describe(a), R"(({ ({ 1 "c" }) ({ 1 "a" }) ({ 0 "b" }) ({ 0 "d" }) }))");
  free_vector(a);
}

// Elements must be all numbers, all floats or all strings. Inner arrays are compared by their
// first elements, which must agree in type too. An empty inner array is refused with its own
// message. a is freed after each error, so it stays the caller's to release.
TEST_F(ArrayTest, BuiltinSortRefusesMixedOrEmptyElements) {
  const char *mixed = "built-in sort_array() can only handle homogeneous arrays of strings/ints/floats\n";
  const char *empty = "Illegal to have empty array in array for sort_array()\n";
  struct {
    std::vector<svalue> items;
    const char *error;
  } cases[] = {
      {{num(1), cstr("a")}, mixed},
      {{real(1.0f), num(1)}, mixed},
      {{num(1), arrv(array_of(ints({1})))}, mixed},
      {{arrv(array_of(ints({1}))), arrv(array_of({cstr("a")}))}, mixed},
      {{arrv(array_of(ints({1}))), arrv(allocate_array(0))}, empty},
  };
  for (auto &c : cases) {
    array *a = array_of(c.items);
    EXPECT_EQ(error_message([&] { builtin_sort_array(a, 1); }), c.error) << describe(a);
    free_vector(a);
  }
}

// Equal keys made the sort recurse once per element; on a 128 KiB stack that overflowed.
TEST_F(ArrayTest, QuicksortOfEqualKeysRunsInLittleStack) {
  // job carries the keys to the thread. run has the signature pthread_create needs, and the
  // comparator returns -1, 0 or 1.
  struct job {
    std::vector<int> keys = std::vector<int>(6000, 42);
    static void *run(void *p) {
      auto *j = static_cast<job *>(p);
      quickSort(j->keys.data(), static_cast<int>(j->keys.size()), sizeof(int),
                [](const void *x, const void *y) {
                  int a = *static_cast<const int *>(x), b = *static_cast<const int *>(y);
                  return (a > b) - (a < b);
                });
      return nullptr;
    }
  } work;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Setting the stack size before pthread_create is what bounds the stack the sort runs on.
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, job::run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // All 6000 keys still read 42 after the sort, so no element was lost or overwritten.
  EXPECT_EQ(std::count(work.keys.begin(), work.keys.end(), 42), 6000);
}

// Numbers are equal by value and type, so 1 differs from 1.0, and plain 0 matches const0u. Strings
// are equal by text, whatever their storage. Arrays are equal only to themselves. Floats never
// compare equal, not even 1.5 with 1.5. A null second argument gives 0.
TEST_F(ArrayTest, Sameval) {
  array *a = array_of(ints({1})), *b = array_of(ints({1}));
  svalue private_text = mstr("abc");
  struct {
    svalue x, y;
    int expected;
  } cases[] = {
      {num(1), num(1), 1},
      {num(1), num(2), 0},
      {num(1), real(1.0f), 0},
      {num(0), const0u, 1},
      {real(1.5f), real(1.5f), 0},
      {cstr("abc"), private_text, 1},
      {cstr("abc"), cstr("abd"), 0},
      {arrv(a), arrv(a), 1},
      {arrv(a), arrv(b), 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sameval(&c.x, &c.y), c.expected) << describe(&c.x) << " vs " << describe(&c.y);
  EXPECT_EQ(sameval(&cases[0].x, nullptr), 0);
  // The cases copy private_text and the array values without taking references, so each is freed
  // once here.
  free_svalue(&private_text);
  free_vector(a);
  free_vector(b);
}

} // namespace
