// Mappings: table sizing, key hash and equality, insertion, growth, deletion, traversal
// order, the size limit and the pair-copying operations.
#include <climits>
#include <string>

#include "container_fixture.h"
#include "core/malloc.h"
#include "values/mstring.h"

namespace {

using MappingTest = ContainerTest;

// Stores value under key; the mapping takes over the value's reference.
void put(mapping *m, svalue key, svalue value) {
  // find_for_insert returns the slot for key, new or existing. The old value is freed before value
  // replaces it, so overwriting keeps the counts balanced. A null slot means the mapping is full,
  // which fails the test.
  svalue *slot = find_for_insert(m, &key, 0);
  ASSERT_NE(slot, nullptr);
  free_svalue(slot);
  *slot = value;
}

// mapping_indices and mapping_values return new arrays. Each is described, then freed, so the
// helpers leave no reference behind.
std::string keys_of(mapping *m) {
  array *keys = mapping_indices(m);
  std::string text = describe(keys);
  free_vector(keys);
  return text;
}

std::string values_of(mapping *m) {
  array *values = mapping_values(m);
  std::string text = describe(values);
  free_vector(values);
  return text;
}

// find_in_mapping returns a pointer into the mapping, or &const0u for a missing key, so nothing
// here is freed.
std::string lookup(mapping *m, svalue key) { return describe(find_in_mapping(m, &key)); }

// Counts the buckets that hold at least one node, which is what m->filled must equal.
uint32_t nonempty_buckets(const mapping *m) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m->table_size; i++) n += m->table[i] != nullptr;
  return n;
}

// The table is the smallest power of two that holds n, and never below 8: 9 gives 16, and 1000
// gives 1024. A request above the maximum mapping size is cut to it, so 5000 at max 1000 gives
// 1024. fill_limit is 80% of the buckets: 8 gives 6. Storing buckets-1 checks that the highest
// bucket is usable.
TEST_F(MappingTest, TableSizeFollowsTheRequestUpToTheLimits) {
  struct {
    int n, max;
    uint32_t buckets;
  } cases[] = {
      {-5, 1000, 8},   {0, 1000, 8},        {5, 1000, 8},         {8, 1000, 8},
      {9, 1000, 16},   {1000, 1000, 1024},  {5000, 1000, 1024},
      // Beyond 32768 buckets the table stops doubling, whatever was asked for.
      {32769, 100000, 32768}, {100000, 100000, 32768},
  };
  for (const auto &c : cases) {
    set_container_limits({.mapping = c.max});
    mapping *m = allocate_mapping(c.n);
    EXPECT_EQ(m->table_size, c.buckets) << c.n;
    EXPECT_EQ(m->fill_limit, c.buckets * 80 / 100);
    put(m, num(c.buckets - 1), num(1));
    EXPECT_EQ(lookup(m, num(c.buckets - 1)), "1");
    free_mapping(m);
  }
}

// The expected values trace the string hash: for "ab", 97*61*5 = 29585, plus 98*59 = 5782, times 5
// gives 176835. An object hashes like its name. Numbers hash by absolute value, INT_MIN giving
// 0x80000000, and floats hash to 0.
TEST_F(MappingTest, KeyHash) {
  fake_owner named;
  named.ob.name = const_cast<char *>("ab");
  std::string x25(25, 'x'), x24(24, 'x');
  struct {
    svalue key;
    uint32_t hash;
  } cases[] = {
      {cstr(""), 0},
      {cstr("a"), 97 * 61 * 5},
      {cstr("ab"), (97 * 61 * 5 + 98 * 59) * 5},
      {cstr("\xff"), 0u - 61 * 5}, // characters are signed bytes
      {svalue{T_OBJECT, 0, {.ob = &named.ob}}, (97 * 61 * 5 + 98 * 59) * 5},
      {num(7), 7},
      {num(-7), 7},
      {num(INT_MIN), 0x80000000u},
      {real(2.5f), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(mapping_key_hash(&c.key), c.hash) << describe(&c.key);

  // Only the first 25 characters count.
  std::string s25a = x25 + "A", s25b = x25 + "B", s24a = x24 + "A", s24b = x24 + "B";
  // a and b differ only at index 25 and hash alike; c and d differ at index 24 and do not.
  svalue a = cstr(s25a.c_str()), b = cstr(s25b.c_str());
  svalue c = cstr(s24a.c_str()), d = cstr(s24b.c_str());
  EXPECT_EQ(mapping_key_hash(&a), mapping_key_hash(&b));
  EXPECT_NE(mapping_key_hash(&c), mapping_key_hash(&d));
}

// A missing key gives &const0u. find_for_insert with 0 creates a slot holding a null value and
// raises count. With 1 it returns the existing slot, after releasing its value.
TEST_F(MappingTest, LookupInsertionAndDeletion) {
  mapping *m = allocate_mapping(0);
  svalue key = cstr("key");
  EXPECT_EQ(find_in_mapping(m, &key), &const0u);

  svalue *slot = find_for_insert(m, &key, 0);
  EXPECT_TRUE(nullp(slot));
  *slot = mstr("value");
  EXPECT_EQ(m->count, 1u);
  svalue private_key = mstr("key");
  EXPECT_EQ(find_in_mapping(m, &private_key), slot) << "string keys are equal by text";
  free_svalue(&private_key);

  EXPECT_EQ(find_for_insert(m, &key, 0), slot);
  EXPECT_EQ(describe(slot), "\"value\"");
  EXPECT_EQ(find_for_insert(m, &key, 1), slot);
  EXPECT_TRUE(nullp(slot)) << "clearing releases the old value";

  svalue missing = num(8);
  // Deleting an absent key changes nothing. Deleting the last entry brings both count and filled
  // back to 0.
  mapping_delete(m, &missing);
  EXPECT_EQ(m->count, 1u);
  mapping_delete(m, &key);
  EXPECT_EQ(m->count, 0u);
  EXPECT_EQ(m->filled, 0u);
  EXPECT_TRUE(undefinedp(find_in_mapping(m, &key)));
  free_mapping(m);
}

TEST_F(MappingTest, TraversalIsByBucketThenNewestFirstUntilGrowthSplitsAChain) {
  mapping *m = allocate_mapping(0);
  // Integers hash to themselves: in 8 buckets, 11 and 27 share bucket 3.
  for (int k : {11, 27, 0, 1, 2, 4}) put(m, num(k), num(k * 10));
  // Six keys occupy only five buckets, below the fill limit of six, so the table has not grown
  // yet.
  EXPECT_EQ(m->table_size, 8u);
  // The order is buckets 0, 1 and 2, then bucket 3, where 27 comes before 11 because the newer
  // entry heads the chain, then 4. Values follow the same order.
  EXPECT_EQ(keys_of(m), "({ 0 1 2 27 11 4 })");
  EXPECT_EQ(values_of(m), "({ 0 10 20 270 110 40 })");

  // The sixth non-empty bucket doubles the table; 27 and 11 move to bucket 11 one by one,
  // each pushed at the head, so their order turns round.
  put(m, num(5), num(50));
  EXPECT_EQ(m->table_size, 16u);
  EXPECT_EQ(m->filled, nonempty_buckets(m));
  EXPECT_EQ(keys_of(m), "({ 0 1 2 4 5 11 27 })");
  free_mapping(m);
}

// 20000 numbers and 20000 strings fill the mapping to its maximum of 40000. The table stops at
// MAX_MAPPING_TABLE_SIZE, so chains lengthen instead, and every key must still find its own value.
TEST_F(MappingTest, GrowthKeepsEveryEntryFindableUpToTheLimit) {
  constexpr int n = 20000;
  set_container_limits({.mapping = 2 * n});
  mapping *m = allocate_mapping(0);
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back("key" + std::to_string(i));
  for (int i = 0; i < n; i++) {
    put(m, num(i), num(i));
    put(m, cstr(names[i].c_str()), num(-i));
  }
  EXPECT_EQ(m->count, static_cast<uint32_t>(2 * n));
  EXPECT_EQ(m->table_size, MAX_MAPPING_TABLE_SIZE);
  EXPECT_EQ(m->filled, nonempty_buckets(m));
  int lost = 0;
  for (int i = 0; i < n; i++) {
    svalue k = num(i), s = cstr(names[i].c_str());
    lost += find_in_mapping(m, &k)->u.number != i || find_in_mapping(m, &s)->u.number != -i;
  }
  EXPECT_EQ(lost, 0);

  svalue extra = num(-1), existing = num(3);
  EXPECT_EQ(find_for_insert(m, &extra, 0), nullptr) << "full";
  EXPECT_NE(find_for_insert(m, &existing, 0), nullptr) << "full, but the key is there";

  // Deleting every even number removes 10000 entries. filled must still match the non-empty
  // buckets, and only the odd keys stay findable.
  for (int i = 0; i < n; i += 2) {
    svalue k = num(i);
    mapping_delete(m, &k);
  }
  EXPECT_EQ(m->count, static_cast<uint32_t>(n + n / 2));
  EXPECT_EQ(m->filled, nonempty_buckets(m));
  for (int i = 0; i < n; i++) {
    svalue k = num(i);
    // lost counts each key whose presence disagrees with its parity.
    lost += (i % 2 == 0) != undefinedp(find_in_mapping(m, &k));
  }
  EXPECT_EQ(lost, 0);
  free_mapping(m);
}

// At a maximum of 3, loading four pairs raises. Four pairs with a repeated key make only three
// entries and succeed. On the full mapping, find_for_insert gives null for a new key, and
// absorbing or adding a mapping that brings the new key d raises, leaving the target at three
// entries.
TEST_F(MappingTest, SizeLimitErrors) {
  set_container_limits({.mapping = 3});
  const std::string too_large = "Mapping exceeded maximum allowed size of 3.\n";
  svalue three[] = {cstr("a"), num(1), cstr("b"), num(2), cstr("c"), num(3)};
  svalue four[] = {cstr("a"), num(1), cstr("b"), num(2), cstr("c"), num(3), cstr("d"), num(4)};
  svalue repeated[] = {cstr("a"), num(1), cstr("b"), num(2), cstr("c"), num(3), cstr("a"), num(4)};

  EXPECT_EQ(error_message([&] { load_mapping_from_aggregate(four, 8); }), too_large);
  mapping *m = load_mapping_from_aggregate(repeated, 8);
  EXPECT_EQ(m->count, 3u);
  EXPECT_EQ(lookup(m, cstr("a")), "4") << "a later key overwrites";
  free_mapping(m);

  m = load_mapping_from_aggregate(three, 6);
  svalue d = cstr("d");
  EXPECT_EQ(find_for_insert(m, &d, 0), nullptr);
  mapping *other = load_mapping_from_aggregate(four + 4, 4); // c: 3, d: 4
  EXPECT_EQ(error_message([&] { absorb_mapping(m, other); }), too_large);
  EXPECT_EQ(m->count, 3u);
  EXPECT_EQ(error_message([&] { add_mapping(m, other); }), too_large);
  free_mapping(other);
  free_mapping(m);
}

// Floats and buffers never match as keys, not even themselves, so each put adds an entry and no
// lookup finds one. The mapping takes its own reference for each buffer key, which raises b's
// count from 1 to 3 until the mapping is freed.
TEST_F(MappingTest, KeysThatEqualNothingAddAnEntryEachTime) {
  mapping *m = allocate_mapping(0);
  buffer *b = allocate_buffer(4);
  svalue keys[] = {real(1.5f), real(1.5f), real(1.5f), {T_BUFFER, 0, {.buf = b}},
                   {T_BUFFER, 0, {.buf = b}}};
  for (const svalue &k : keys) put(m, k, num(1));
  EXPECT_EQ(m->count, 5u);
  EXPECT_TRUE(undefinedp(find_in_mapping(m, &keys[0])));
  EXPECT_TRUE(undefinedp(find_in_mapping(m, &keys[3])));
  EXPECT_EQ(b->ref, 3u);
  free_mapping(m);
  free_buffer(b);
}

// add_mapping builds a new mapping in which the right operand wins on shared keys (b becomes 3),
// leaving both operands as they were. absorb_mapping does the same into its first argument.
// compose_mapping sends each key through the second mapping: a to x to 1, and c to 5 to "five".
TEST_F(MappingTest, AdditionAbsorptionAndComposition) {
  svalue left[] = {cstr("a"), num(1), cstr("b"), num(2)};
  svalue right[] = {cstr("b"), num(3), cstr("c"), num(4)};
  mapping *m1 = load_mapping_from_aggregate(left, 4), *m2 = load_mapping_from_aggregate(right, 4);

  mapping *sum = add_mapping(m1, m2);
  EXPECT_EQ(sum->count, 3u);
  EXPECT_EQ(lookup(sum, cstr("a")) + lookup(sum, cstr("b")) + lookup(sum, cstr("c")), "134");
  EXPECT_EQ(lookup(m1, cstr("b")), "2") << "operands unchanged";
  free_mapping(sum);

  absorb_mapping(m1, m2);
  EXPECT_EQ(m1->count, 3u);
  EXPECT_EQ(lookup(m1, cstr("a")) + lookup(m1, cstr("b")) + lookup(m1, cstr("c")), "134");
  free_mapping(m1);
  free_mapping(m2);

  svalue names[] = {cstr("a"), cstr("x"), cstr("b"), cstr("y"), cstr("c"), num(5)};
  svalue targets[] = {cstr("x"), num(1), num(5), cstr("five")};
  m1 = load_mapping_from_aggregate(names, 6);
  m2 = load_mapping_from_aggregate(targets, 4);
  mapping *composed = compose_mapping(m1, m2);
  EXPECT_EQ(composed->count, 2u) << "b's value y is no key of the second mapping";
  EXPECT_EQ(lookup(composed, cstr("a")) + " " + lookup(composed, cstr("c")), "1 \"five\"");
  EXPECT_TRUE(undefinedp(find_in_mapping(composed, &names[2])));
  free_mapping(composed);
  free_mapping(m1);
  free_mapping(m2);
}

// Absorbing a mapping into itself keeps its count and values. list's count stays 1, so no extra
// reference was taken for any value.
TEST_F(MappingTest, AbsorbingAMappingIntoItselfChangesNothing) {
  mapping *m = allocate_mapping(0);
  array *list = array_of({num(1)});
  put(m, cstr("text"), mstr("private"));
  put(m, cstr("list"), arrv(list));
  absorb_mapping(m, m);
  EXPECT_EQ(m->count, 2u);
  EXPECT_EQ(lookup(m, cstr("text")) + " " + lookup(m, cstr("list")), R"("private" ({ 1 }))");
  EXPECT_EQ(list->ref, 1u);
  free_mapping(m);
}

// The five keys fall in buckets 1, 3, 3, 6 and 7 of eight; 11 was stored after 3, so it heads its
// chain. With the array limit at 3, both lists stop after three entries rather than raising.
TEST_F(MappingTest, IndicesAndValuesStopAtTheMaximumArraySize) {
  mapping *m = allocate_mapping(0);
  for (int k : {3, 11, 1, 6, 7}) put(m, num(k), num(-k));
  EXPECT_EQ(keys_of(m), "({ 1 11 3 6 7 })");
  EXPECT_EQ(values_of(m), "({ -1 -11 -3 -6 -7 })");
  set_container_limits({.array = 3});
  EXPECT_EQ(keys_of(m), "({ 1 11 3 })");
  EXPECT_EQ(values_of(m), "({ -1 -11 -3 })");
  free_mapping(m);
}

// maker is current only while the mapping is created, yet entries added later are charged to its
// owners, two per entry. Three keys give 6, overwriting key 2 adds nothing, deleting it takes back
// 2, and freeing takes back the rest.
TEST_F(MappingTest, EntriesChargeTheirOwnersTwoEach) {
  fake_owner maker;
  owner_ledger::install();
  current_object = &maker.ob;
  mapping *m = allocate_mapping(0);
  current_object = nullptr;
  for (int k : {1, 2, 3}) put(m, num(k), num(k));
  put(m, num(2), num(20));
  EXPECT_EQ(owner_ledger::of(maker), 6);
  svalue two = num(2);
  mapping_delete(m, &two);
  EXPECT_EQ(owner_ledger::of(maker), 4);
  free_mapping(m);
  EXPECT_EQ(owner_ledger::of(maker), 0);
}

// Builds and tears down nested structures through every operation; the fixture then
// checks that every counter is back at its baseline (and LeakSanitizer that no block is
// left behind).
TEST_F(MappingTest, NestedWorkloadLeavesEveryCounterAtItsBaseline) {
  set_container_limits({.array = 5000, .mapping = 5000});
  mapping *world = allocate_mapping(0);
  for (int i = 0; i < 300; i++) {
    std::string name = "room" + std::to_string(i);
    std::string exits = "north,south," + name + ",,up";
    array *words = explode_string(exits.c_str(), ",");
    mapping *room = allocate_mapping(4);
    put(room, cstr("exits"), arrv(words));
    put(room, num(i), mstr(name.c_str()));
    put(room, cstr("self"), svalue{T_MAPPING, 0, {.map = room}});
    // The self entry took over room's first reference. This increment keeps the local handle, as
    // does the one after items takes a reference, so after free_mapping room is held by its self
    // entry and by items.
    room->ref++;
    array *items = array_of({num(i), cstr("sword"), mstr(name.c_str()), mapv(room)});
    room->ref++;
    // words is already held by the room's exits entry; this reference is the one add_array
    // consumes when it appends words.
    words->ref++;
    items = add_array(items, words);
    // items is passed as both operands, so it needs a second reference, and the result holds every
    // element twice.
    items->ref++;
    items = add_array(items, items);
    put(world, cstr(name.c_str()), arrv(items));
    free_mapping(room);
  }
  array *keys = mapping_indices(world), *values = mapping_values(world);
  // The slice 0..149 is inclusive and takes the first 150 of the 300 keys, so rest holds the other
  // 150.
  array *half = slice_array(keys, 0, 149);
  array *rest = subtract_array(keys, half);
  free_vector(half);
  // intersect_array consumes its operands. These references keep keys and rest alive for the frees
  // below, and common ends up as rest's 150 keys.
  keys->ref++;
  rest->ref++;
  array *common = intersect_array(keys, rest);
  EXPECT_EQ(common->size, 150u);
  char *joined = implode_string(common, ";");
  array *split = explode_string(joined, ";");
  EXPECT_EQ(split->size, 150u);

  svalue pairs[] = {cstr("alias"), cstr("room2"), cstr("room3"), num(0)};
  mapping *alias = load_mapping_from_aggregate(pairs, 4);
  mapping *resolved = compose_mapping(alias, world);
  // resolved holds only alias, since room3's value 0 is no key of world. Adding it to world's 300
  // keys gives the 301 checked below, and absorbing world, or merged into itself, adds nothing.
  mapping *merged = add_mapping(world, resolved);
  absorb_mapping(merged, world);
  absorb_mapping(merged, merged);
  EXPECT_EQ(merged->count, 301u);
  builtin_sort_array(split, -1);

  mstring_free(joined);
  for (array *v : {keys, values, rest, common, split}) free_vector(v);
  for (mapping *m : {alias, resolved, merged}) free_mapping(m);
  // Each room refers to itself: break the cycles before letting go of the world.
  for (uint32_t i = 0; i < world->table_size; i++) {
    for (mapping_node *n = world->table[i]; n; n = n->next) {
      // The value stored under each room name is read as the items array, whose fourth element is
      // that room. Deleting the room's self entry leaves the room held only by items, which
      // free_mapping(world) then releases.
      svalue *room = &n->values[1].u.vec->item[3];
      svalue self = cstr("self");
      mapping_delete(room->u.map, &self);
    }
  }
  free_mapping(world);
}

} // namespace
