// Shared set-up of the container tests: small configured limits that a test may change,
// and helpers to build and describe values.
//
// Every test starts from the default limits and must leave the container and string
// counters where it found them: TearDown checks, so a test that forgets a reference, or
// an operation that leaks one, fails there.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "values/svalue.h"
#include "world/object.h"
#include "support.h"

struct container_limits {
  int array = 1000;
  int mapping = 1000;
  int buffer = 1000;
};

// Reloads the test configuration, with these limits when given.
inline void load_test_limits(const std::string &limits) {
  std::string diagnostics;
  ASSERT_TRUE(load_config_text(test_config_text(limits), diagnostics)) << diagnostics;
  copy_config_settings();
}

inline void set_container_limits(const container_limits &l) {
  load_test_limits("maximum array size : " + std::to_string(l.array) +
                   "\nmaximum mapping size : " + std::to_string(l.mapping) +
                   "\nmaximum buffer size : " + std::to_string(l.buffer) + "\n");
}

struct container_counters {
  int arrays;
  int64_t array_bytes;
  int mappings;
  int64_t mapping_bytes;
  int mapping_nodes;
  int64_t strings;
  uint32_t empty_array_refs, empty_buffer_refs;

  static container_counters now() {
    return {num_arrays,         total_array_size, num_mappings,   total_mapping_size,
            total_mapping_nodes, str_stats.num_distinct, null_vector.ref, null_buf.ref};
  }
  bool operator==(const container_counters &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const container_counters &c) {
  return os << "arrays " << c.arrays << "/" << c.array_bytes << " mappings " << c.mappings << "/"
            << c.mapping_bytes << "/" << c.mapping_nodes << " strings " << c.strings
            << " empty refs " << c.empty_array_refs << "/" << c.empty_buffer_refs;
}

class ContainerTest : public ::testing::Test {
protected:
  void SetUp() override {
    init_test_driver();
    set_container_limits({});
    current_object = nullptr;
    add_array_size_hook = nullptr;
    baseline = container_counters::now();
  }
  void TearDown() override {
    EXPECT_EQ(container_counters::now(), baseline) << "a container or string outlived its test";
    load_test_limits("");
    current_object = nullptr;
    add_array_size_hook = nullptr;
  }
  container_counters baseline{};
};

// ---- Building values ----

inline svalue num(int n) { return {T_NUMBER, 0, {.number = n}}; }
inline svalue real(float f) { return {T_FLOAT, 0, {.real = f}}; }
// A constant string: owns nothing, so tests can build arrays of literals freely.
inline svalue cstr(const char *s) {
  return {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(s)}};
}
// A private heap string that is never entered in the shared table.
inline svalue mstr(const char *s) {
  return {T_STRING, STRING_MALLOC, {.string = mstring_copy(s)}};
}
inline svalue arrv(array *v) { return {T_ARRAY, 0, {.vec = v}}; }
inline svalue mapv(mapping *m) { return {T_MAPPING, 0, {.map = m}}; }

// A new array that takes over the values: references they hold pass to the array.
inline array *array_of(const std::vector<svalue> &values) {
  array *v = allocate_array(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); i++) v->item[i] = values[i];
  return v;
}

// A compact text form for comparisons: 1 2.5 "a" ({ 1 2 }).
inline std::string describe(const svalue *v);
inline std::string describe(const array *a) {
  std::string out = "({";
  for (uint32_t i = 0; i < a->size; i++) out += " " + describe(&a->item[i]);
  return out + " })";
}
inline std::string describe(const svalue *v) {
  switch (v->type) {
  case T_NUMBER:
    return std::to_string(v->u.number);
  case T_FLOAT: {
    char tmp[32];
    snprintf(tmp, sizeof tmp, "%g", static_cast<double>(v->u.real));
    return std::string(tmp) + "f";
  }
  case T_STRING:
    return "\"" + std::string(v->u.string) + "\"";
  case T_ARRAY:
    return describe(v->u.vec);
  default:
    return type_name(v->type);
  }
}

// An object standing for the statistics owners of the containers made while it is the
// current object; only the addresses of its two owners matter. The ledger collects what
// containers charge them through the statistics hook.
struct fake_owner {
  int domain_tag = 0, author_tag = 0;
  object ob{};
  fake_owner() {
    ob.ref = 1;
    ob.stats[0] = reinterpret_cast<statgroup *>(&domain_tag);
    ob.stats[1] = reinterpret_cast<statgroup *>(&author_tag);
  }
};

struct owner_ledger {
  static inline std::map<const statgroup *, int> totals;
  static void charge(statgroup *const owners[2], int amount) {
    for (int i = 0; i < 2; i++)
      if (owners[i]) totals[owners[i]] += amount;
  }
  static void install() {
    totals.clear();
    add_array_size_hook = charge;
  }
  // The total charged to both owners of `who` (they always move together).
  static int of(const fake_owner &who) {
    int domain = totals[who.ob.stats[0]], author = totals[who.ob.stats[1]];
    EXPECT_EQ(domain, author);
    return domain;
  }
};

// The message of the run-time error that f raises, or "" when it raises none.
template <typename F> std::string error_message(F f) {
  try {
    f();
  } catch (const vesk_error &) {
    return error_text + 1;
  }
  return "";
}
