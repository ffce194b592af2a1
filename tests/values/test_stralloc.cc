/*
 * Tests the shared-string table against exact hash values, bucket counts, reference counts, chain
 * order, table growth, the permanent count ceiling, truncation to max_string_length and the status
 * report. Most fixture tests take a str_stats snapshot, make strings with make_shared_string,
 * check them through findstring, the bucket accessors and the counters, then drop every reference
 * with free_string and check that the counters are back where they were. colliding_texts finds
 * texts that share a bucket for the chain-order test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/interpret.h"
#include "support.h"
#include "values/hash.h"
#include "values/stralloc.h"

namespace {

class SharedStrings : public ::testing::Test {
protected:
  // Runs init_test_driver before each test so the table and str_stats are set up before any string
  // is made.
  void SetUp() override { init_test_driver(); }
};

// Distinct texts that all land in one bucket.
std::vector<std::string> colliding_texts(int count) {
  // Scans "collide-0", "collide-1" and so on, keeping each text whose bucket matches that of
  // "collide-0"; at i = 0 the text is "collide-0" itself, so the result always starts with it.
  std::vector<std::string> found;
  int bucket = shared_string_bucket_of("collide-0");
  for (int i = 0; (int)found.size() < count; i++) {
    std::string t = "collide-" + std::to_string(i);
    if (shared_string_bucket_of(t.c_str()) == bucket) found.push_back(t);
  }
  return found;
}

// Pins exact results of whashstr and hashstr for tiny inputs; the trailing comments name the table
// entries each expected value is built from.
TEST(StringHashes, FollowThePublishedPermutation) {
  EXPECT_EQ(whashstr("", 20), 0);
  EXPECT_EQ(whashstr("\x01", 20), 87 * 256 + 2);    // T[1] = 87
  EXPECT_EQ(whashstr("\x02\x01", 20), 25 * 256 + 49); // T[48] = 25, T[2] = 49
  EXPECT_EQ(whashstr("\x02\x01", 1), 49 * 256 + 3);  // limit 1: the first character only
  EXPECT_EQ(hashstr("", 10, 33), 0);
  EXPECT_EQ(hashstr("ab", 10, 33), 12);               // T['a' ^ 'b'] = T[3] = 12
  EXPECT_EQ(hashstr("ab", 100, 1501), (12 + 17 * 256) % 1501); // T[97] = 56, T[90] = 17
  std::string a(20, 'x'), b = a;
  // a and b are twenty 'x's; the appended characters sit at index 20, past the limit of 20, so the
  // two hashes must be equal.
  EXPECT_EQ(whashstr((a + "1").c_str(), 20), whashstr((b + "2").c_str(), 20));
}

// The bucket count is the smallest power of two strictly above the configured size: 1000 gives
// 1024, but 1024 itself gives 2048, and 0 gives 1.
TEST(StringHashes, TableSizeIsNextPowerOfTwo) {
  struct {
    int configured;
    unsigned buckets;
  } cases[] = {{0, 1}, {1, 2}, {1000, 1024}, {1024, 2048}, {7001, 8192}, {8192, 16384}};
  for (auto c : cases) EXPECT_EQ(string_table_buckets(c.configured), c.buckets) << c.configured;
}

TEST_F(SharedStrings, MakeRefFreeAndFind) {
  const char *text = "a text made twice";
  // ASSERT because every later check assumes the text is absent at the start.
  ASSERT_EQ(findstring(text), nullptr);
  EXPECT_EQ(findstring(text), nullptr); // looking does not create

  // Other strings already exist, so the counters are compared as differences from this snapshot.
  string_stats before = str_stats;
  char *s1 = make_shared_string(text);
  // A separate buffer with equal content shows that lookup goes by content and not by pointer, so
  // the second make only adds a reference.
  char *s2 = make_shared_string(std::string(text).c_str());
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(shared_string_refs(s1), 2u);
  EXPECT_EQ(findstring(text), s1);
  EXPECT_EQ(str_stats.num_distinct, before.num_distinct + 1);
  EXPECT_EQ(str_stats.allocd_strings, before.allocd_strings + 2);
  // The block costs 16 header bytes plus the text and its terminator: 16 + 17 + 1 = 34 for this
  // text.
  EXPECT_EQ(str_stats.bytes_distinct - before.bytes_distinct,
            static_cast<int64_t>(16 + strlen(text) + 1));

  // Dropping one of two references keeps the block findable; only the second free removes it and
  // restores every counter.
  free_string(s1);
  EXPECT_EQ(findstring(text), s2);
  free_string(s2);
  EXPECT_EQ(findstring(text), nullptr);
  EXPECT_EQ(str_stats.num_distinct, before.num_distinct);
  EXPECT_EQ(str_stats.bytes_distinct, before.bytes_distinct);
  EXPECT_EQ(str_stats.allocd_bytes, before.allocd_bytes);
  EXPECT_EQ(str_stats.overhead_bytes, before.overhead_bytes);
}

TEST_F(SharedStrings, EmptyStringLivesInBucketZero) {
  char *s = make_shared_string("");
  // The empty text hashes to 0, and as the newest entry its block heads that chain.
  EXPECT_EQ(shared_string_bucket_of(""), 0);
  EXPECT_EQ(shared_string_bucket_head(0), s);
  free_string(s);
}

// File names share long beginnings: every character counts for the bucket, not only the
// first 20, so they spread like any other texts.
TEST_F(SharedStrings, LongCommonPrefixesSpreadOverTheBuckets) {
  std::vector<std::string> texts;
  std::vector<char *> made;
  std::set<int> buckets;
  for (int i = 0; i < 64; i++) {
    texts.push_back("/domains/castle/rooms/room" + std::to_string(i));
    made.push_back(make_shared_string(texts.back().c_str()));
    buckets.insert(shared_string_bucket_of(made.back()));
  }
  // The 64 texts share a 26-character prefix, so reaching at least 48 buckets is only possible if
  // the hash reads past the first 20 characters.
  EXPECT_GE(buckets.size(), 48u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(findstring(texts[i].c_str()), made[i]);
  for (char *s : made) free_string(s);
  for (auto &t : texts) EXPECT_EQ(findstring(t.c_str()), nullptr);
}

// More than two strings per bucket double the table; every string stays where it is
// found, and the overhead counts the bucket array as it is now.
TEST_F(SharedStrings, TheTableGrowsWithItsStrings) {
  int buckets = shared_string_bucket_count();
  string_stats before = str_stats;
  std::vector<std::string> texts;
  std::vector<char *> made;
  // Adds strings until the bucket count changes; the 100000 cap makes a table that never grows
  // fail instead of looping forever.
  while (shared_string_bucket_count() == buckets && texts.size() < 100000) {
    texts.push_back("grow-" + std::to_string(texts.size()));
    made.push_back(make_shared_string(texts.back().c_str()));
  }
  EXPECT_EQ(shared_string_bucket_count(), 2 * buckets);
  EXPECT_GT(str_stats.num_distinct, 2 * buckets);
  // The doubled pointer array adds buckets pointers to the overhead; what is left is one 16-byte
  // header for each string made.
  int64_t header = str_stats.overhead_bytes - before.overhead_bytes -
                   static_cast<int64_t>(buckets * sizeof(void *));
  EXPECT_EQ(header, static_cast<int64_t>(16 * made.size()));
  // ASSERT stops at the first string that is lost, so a broken rehash does not produce thousands
  // of failures.
  for (size_t i = 0; i < made.size(); i++) ASSERT_EQ(findstring(texts[i].c_str()), made[i]) << texts[i];
  for (char *s : made) free_string(s);
  for (auto &t : texts) ASSERT_EQ(findstring(t.c_str()), nullptr);
  EXPECT_EQ(str_stats.num_distinct, before.num_distinct);
  EXPECT_EQ(str_stats.bytes_distinct, before.bytes_distinct);
}

TEST_F(SharedStrings, LookupMovesTheBlockToTheChainHead) {
  std::vector<std::string> texts = colliding_texts(3);
  std::vector<char *> made;
  for (auto &t : texts) made.push_back(make_shared_string(t.c_str()));
  int bucket = shared_string_bucket_of(texts[0].c_str());
  // The three texts share a bucket and new blocks are linked at the head, so the last one made
  // comes first.
  EXPECT_EQ(shared_string_bucket_head(bucket), made[2]); // newest first
  EXPECT_EQ(findstring(texts[0].c_str()), made[0]);      // the deepest
  EXPECT_EQ(shared_string_bucket_head(bucket), made[0]);
  free_string(made[1]); // unlinking from the middle keeps the others findable
  EXPECT_EQ(findstring(texts[2].c_str()), made[2]);
  EXPECT_EQ(findstring(texts[0].c_str()), made[0]);
  free_string(made[0]);
  free_string(made[2]);
  for (auto &t : texts) EXPECT_EQ(findstring(t.c_str()), nullptr);
}

TEST_F(SharedStrings, CountStopsAtPermanent) {
  const char *text = "permanent string";
  char *s = nullptr;
  // Making the same text STRING_PERMANENT times brings its count to the ceiling; from there
  // neither ref_string nor any number of frees changes it, so the block stays findable.
  for (unsigned i = 0; i < STRING_PERMANENT; i++) s = make_shared_string(text);
  EXPECT_EQ(shared_string_refs(s), STRING_PERMANENT);
  ref_string(s);
  EXPECT_EQ(shared_string_refs(s), STRING_PERMANENT);
  for (unsigned i = 0; i < STRING_PERMANENT + 10; i++) free_string(s);
  EXPECT_EQ(findstring(text), s);
}

TEST_F(SharedStrings, OverlongTextsShareOneCutBlock) {
  int saved = max_string_length;
  // max_string_length is global, so it is restored at the end of the test.
  max_string_length = 5;
  char *a = make_shared_string("abcdefgh");
  // Both texts are cut to "abcde", so the second make finds the first block and adds a reference.
  char *b = make_shared_string("abcdeXYZ");
  EXPECT_STREQ(a, "abcde");
  EXPECT_EQ(a, b);
  EXPECT_EQ(findstring("abcde"), a);
  free_string(a);
  free_string(b);
  EXPECT_EQ(findstring("abcde"), nullptr);
  // string_copy applies the same limit; its result is an xalloc block, so it is released with
  // xfree and not free_string.
  char *copy = string_copy("abcdefgh");
  EXPECT_STREQ(copy, "abcde");
  xfree(copy);
  max_string_length = saved;
}

TEST_F(SharedStrings, StatusReport) {
  char *s = make_shared_string("status probe");
  // The returned total is bytes_distinct plus overhead_bytes at every verbosity.
  long long expected_total = str_stats.bytes_distinct + str_stats.overhead_bytes;
  char line[200];
  snprintf(line, sizeof line, "]Strings malloced\t\t%8lld %8lld + %lld overhead\n",
           (long long)str_stats.num_distinct, (long long)str_stats.bytes_distinct,
           (long long)str_stats.overhead_bytes);

  testing::internal::CaptureStderr();
  // Verbosity -1 returns the total but prints nothing.
  EXPECT_EQ(add_string_status(-1), expected_total);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(add_string_status(0), expected_total);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line);

  testing::internal::CaptureStderr();
  add_string_status(1);
  std::string verbose = testing::internal::GetCapturedStderr();
  // rfind with position 0 only matches at the start, so the verbose report must begin with this
  // header.
  EXPECT_EQ(verbose.rfind("]Shared string hash table:\n]-------------------------\t Strings    Bytes\n", 0), 0u);
  EXPECT_NE(verbose.find(line), std::string::npos);
  EXPECT_NE(verbose.find("]Total asked for\t\t\t"), std::string::npos);
  EXPECT_NE(verbose.find("]Space actually required/total string bytes "), std::string::npos);
  EXPECT_NE(verbose.find("]Searches: "), std::string::npos);
  free_string(s);
}

} // namespace
