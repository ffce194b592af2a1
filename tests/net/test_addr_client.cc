// The address-server client's parts that need no socket: which texts `resolve` may send,
// the reply lines, the reader that cuts a byte stream into lines, and the host name ring.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net/addr_client.h"
#include "support.h"
#include "values/stralloc.h"

namespace {

TEST(ResolveText, KindOrRefusal) {
  struct {
    std::string text;
    int kind;
  } cases[] = {
      {"localhost", LOOKUP_NUMBER_FOR_NAME},
      {"www.example.org", LOOKUP_NUMBER_FOR_NAME},
      {"127.0.0.1", LOOKUP_NAME_FOR_NUMBER},
      {std::string(87, 'x'), LOOKUP_NUMBER_FOR_NAME},
      {std::string(88, 'x'), -1},
      {"", -1},
      {"two words", -1},
      {"tab\there", -1},
      {"line\nbreak", -1},
      {"del\x7f", -1},
      {"h\xc3\xa9llo", -1},
      // A leading digit asks for a name, which only a strict dotted number gets.
      {"1abc.example", -1},
      {"127.1", -1},
      {"127.0.0.256", -1},
      {"0x7f.0.0.1", -1},
      {"127.0.0.1.", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(resolve_request_kind(c.text.c_str()), c.kind) << c.text;
}

struct parsed {
  bool ok;
  std::string key, value;
  bool answers_number;
  std::string addr;
};

parsed parse(const std::string &line) {
  lookupd_reply r;
  parsed p{};
  p.ok = parse_lookupd_reply(line.data(), line.size(), &r);
  if (!p.ok) return p;
  p.key.assign(r.key, r.key_length);
  p.value.assign(r.value, r.value_length);
  p.answers_number = r.answers_number;
  if (r.answers_number) {
    in_addr a;
    a.s_addr = r.addr;
    p.addr = inet_ntoa(a);
  }
  return p;
}

TEST(ReplyLine, SplitAtFirstBlank) {
  parsed p = parse("127.0.0.1 localhost");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.key, "127.0.0.1");
  EXPECT_EQ(p.value, "localhost");
  EXPECT_TRUE(p.answers_number);
  EXPECT_EQ(p.addr, "127.0.0.1");

  p = parse("localhost 127.0.0.1");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.key, "localhost");
  EXPECT_EQ(p.value, "127.0.0.1");
  EXPECT_FALSE(p.answers_number);

  p = parse("10.1.2.3 0");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.value, "0");
  EXPECT_EQ(p.addr, "10.1.2.3");

  p = parse("name a b"); // only the first blank splits
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.key, "name");
  EXPECT_EQ(p.value, "a b");
}

TEST(ReplyLine, IgnoredLines) {
  for (std::string line : {"", "noblank", "127.0.0.1", "1abc localhost", "127.1 localhost",
                           "999.0.0.1 x", "1234567890123456789 x"})
    EXPECT_FALSE(parse(line).ok) << line;
}

// Feeds `chunks` to a reader one read at a time; returns the lines in order.
std::vector<std::string> read_lines(reply_reader &r, const std::vector<std::string> &chunks) {
  std::vector<std::string> lines;
  for (const auto &chunk : chunks) {
    size_t done = 0;
    while (done < chunk.size()) {
      size_t n = std::min(chunk.size() - done, reply_reader_room(r));
      EXPECT_GT(n, 0u);
      if (n == 0) return lines;
      memcpy(reply_reader_space(r), chunk.data() + done, n);
      reply_reader_take(r, n, [](const char *line, size_t length, void *ctx) {
        static_cast<std::vector<std::string> *>(ctx)->emplace_back(line, length);
      }, &lines);
      done += n;
    }
  }
  return lines;
}

TEST(ReplyReader, LinesAcrossReads) {
  using lines = std::vector<std::string>;
  struct {
    lines chunks, expected;
  } cases[] = {
      // Two replies in one read: both served.
      {{"a 1\nb 2\n"}, {"a 1", "b 2"}},
      // A reply cut anywhere: served once, whole.
      {{"local", "host 127.0.0.1\n"}, {"localhost 127.0.0.1"}},
      {{"localhost 127.0.0.1", "\n"}, {"localhost 127.0.0.1"}},
      {{"a 1\nb", " 2\nc", " 3\n"}, {"a 1", "b 2", "c 3"}},
      // An unfinished tail waits.
      {{"a 1\nb 2"}, {"a 1"}},
      // Empty lines are handed on (and ignored by the parser).
      {{"\n\na 1\n"}, {"", "", "a 1"}},
  };
  for (const auto &c : cases) {
    reply_reader r{};
    EXPECT_EQ(read_lines(r, c.chunks), c.expected) << c.chunks[0];
  }
}

TEST(ReplyReader, OverlongLineDroppedUpToItsEnd) {
  reply_reader r{};
  std::string huge(3 * LOOKUPD_LINE_BUFFER, 'x');
  // The overlong line is dropped whole, however it is cut, and the next line survives.
  auto got = read_lines(r, {"a 1\n" + huge.substr(0, 700), huge.substr(700) + " tail\nb 2\n", "c 3\n"});
  EXPECT_EQ(got, (std::vector<std::string>{"a 1", "b 2", "c 3"}));
  // The longest line that fits: its LF takes the buffer's last byte.
  reply_reader s{};
  std::string fits(LOOKUPD_LINE_BUFFER - 1, 'y');
  EXPECT_EQ(read_lines(s, {fits + "\n"}), std::vector<std::string>{fits});
}

class HostNameCache : public ::testing::Test {
protected:
  void SetUp() override {
    init_test_driver();
    clear_addr_client_tables();
    strings_before = str_stats.num_distinct;
  }
  void TearDown() override {
    clear_addr_client_tables();
    EXPECT_EQ(str_stats.num_distinct, strings_before);
  }
  static void add(uint32_t addr, const std::string &name) { add_host_name(htonl(addr), name.data(), name.size()); }
  static std::string name_of(uint32_t addr) {
    const char *name = query_cached_host_name(htonl(addr));
    return name ? name : "(none)";
  }
  int64_t strings_before = 0;
};

TEST_F(HostNameCache, FirstNameOfAnAddressStays) {
  add(0x7f000001, "localhost");
  add(0x7f000001, "other.example");
  EXPECT_EQ(name_of(0x7f000001), "localhost");
  EXPECT_EQ(name_of(0x7f000002), "(none)");
}

TEST_F(HostNameCache, RingReplacesTheOldest) {
  for (uint32_t i = 1; i <= HOST_NAME_CACHE_SIZE; i++) add(i, "host" + std::to_string(i));
  EXPECT_EQ(name_of(1), "host1");
  EXPECT_EQ(name_of(HOST_NAME_CACHE_SIZE), "host200");
  // The 201st replaces the first, the 202nd the second; a repeat moves nothing.
  add(201, "host201");
  add(200, "again");
  add(202, "host202");
  EXPECT_EQ(name_of(1), "(none)");
  EXPECT_EQ(name_of(2), "(none)");
  EXPECT_EQ(name_of(3), "host3");
  EXPECT_EQ(name_of(200), "host200");
  EXPECT_EQ(name_of(201), "host201");
  EXPECT_EQ(name_of(202), "host202");
}

} // namespace
