// The request parser, fed the way a connection is: in reads of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "request.h"

namespace {

using request = std::pair<int, std::string>;

struct parsed {
  std::vector<request> requests;
  std::vector<std::string> diagnostics;
  size_t left = 0;  // bytes still held at the end
};

bool record_request(void *ctx, int32_t kind, const char *text) {
  static_cast<parsed *>(ctx)->requests.emplace_back(kind, text);
  return true;
}

void record_diagnostic(void *ctx, const char *, const char *line) {
  static_cast<parsed *>(ctx)->diagnostics.emplace_back(line);
}

// Feeds `stream` into one connection's buffer `chunk` bytes at a time (less when
// the buffer has less room), parsing after each read as the server does.
parsed feed(const std::string &stream, size_t chunk) {
  parsed out;
  request_buffer buf{};
  request_sink sink{&out, record_request, record_diagnostic};
  for (size_t pos = 0; pos < stream.size();) {
    size_t room = REQ_BUFFER_SIZE - buf.held;
    EXPECT_GT(room, 0u) << "a full buffer would be read with a length of 0";
    size_t n = std::min({chunk, room, stream.size() - pos});
    memcpy(buf.data + buf.held, stream.data() + pos, n);
    buf.held += n;
    pos += n;
    parse_requests(buf, sink);
    EXPECT_LT(buf.held, REQ_BUFFER_SIZE);
  }
  out.left = buf.held;
  return out;
}

std::string word(int32_t w) {
  return std::string(reinterpret_cast<const char *>(&w), sizeof w);
}

std::string bare(int32_t kind, const std::string &text) {
  return word(kind) + text + std::string(1, '\0');
}

std::string frame(int32_t kind, const std::string &text) {
  return word(REQ_LENGTH_HEADER) + word(int32_t(4 + text.size() + 1)) + bare(kind, text);
}

const std::string longest(REQ_MAX_TEXT, 'x');

struct parse_case {
  const char *name;
  std::string stream;
  std::vector<request> requests;
  std::vector<std::string> diagnostics;  // in order; "*" matches any line
  size_t left;
};

std::vector<parse_case> parse_cases() {
  const std::string number = frame(0, "127.0.0.1");
  return {
      {"framed request", number, {{0, "127.0.0.1"}}, {}, 0},
      {"bare request", bare(1, "localhost"), {{1, "localhost"}}, {}, 0},
      {"several frames in one stream",
       frame(1, "localhost") + bare(0, "10.0.0.1") + number,
       {{1, "localhost"}, {0, "10.0.0.1"}, {0, "127.0.0.1"}}, {}, 0},
      {"87 characters", frame(1, std::string(87, 'h')), {{1, std::string(87, 'h')}}, {}, 0},
      {"longest frame fills the buffer", frame(1, longest), {{1, longest}}, {}, 0},
      {"length 0", word(2) + word(0) + number, {{0, "127.0.0.1"}},
       {"conn_data_handler: bad data length 0\n"}, 0},
      {"length 101", word(2) + word(101) + number, {{0, "127.0.0.1"}},
       {"conn_data_handler: bad data length 101\n"}, 0},
      {"negative length", word(2) + word(-3) + number, {{0, "127.0.0.1"}},
       {"conn_data_handler: bad data length -3\n"}, 0},
      {"length that disagrees with the NUL", word(2) + word(40) + bare(0, "127.0.0.1"),
       {{0, "127.0.0.1"}}, {}, 0},
      // Resynchronising one byte at a time passes over the header's other 3 bytes.
      {"stray word 7", word(7) + number, {{0, "127.0.0.1"}},
       {"conn_data_handler: unknown message type 00000007\n", "*", "*", "*"}, 0},
      {"empty text is passed over", frame(0, "") + number, {{0, "127.0.0.1"}}, {}, 0},
      {"text too long for any request",
       bare(1, std::string(REQ_MAX_TEXT + 1, '\x80')) + number, {{0, "127.0.0.1"}},
       std::vector<std::string>(REQ_MAX_TEXT + 5, "*"), 0},
      {"partial header waits", word(2), {}, {}, 4},
      {"header alone waits", word(2) + word(14), {}, {}, 8},
      {"text without its NUL waits", word(2) + word(14) + word(0) + "127.0", {}, {}, 17},
      {"longest text without its NUL waits", word(2) + word(100) + word(1) + longest, {}, {},
       8 + 4 + REQ_MAX_TEXT},
  };
}

TEST(request_parser, cases_in_reads_of_every_size) {
  for (const parse_case &c : parse_cases()) {
    for (size_t chunk : {size_t(1), size_t(2), size_t(5), size_t(13), size_t(64), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      parsed out = feed(c.stream, chunk);
      EXPECT_EQ(out.requests, c.requests);
      ASSERT_EQ(out.diagnostics.size(), c.diagnostics.size());
      for (size_t i = 0; i < c.diagnostics.size(); ++i) {
        if (c.diagnostics[i] != "*") {
          EXPECT_EQ(out.diagnostics[i], c.diagnostics[i]);
        }
      }
      EXPECT_EQ(out.left, c.left);
    }
  }
}

// Garbage left waiting in the buffer never keeps a later request from being served.
TEST(request_parser, recovers_after_garbage) {
  const std::vector<std::string> garbage = {
      word(0) + "abc",                        // a text that never ends
      word(1) + std::string(200, 'a'),        // a text longer than any request
      word(2),                                // a header cut short
      std::string(3, '\0'),                   // zeros that leave words misaligned
      word(2) + word(-1) + word(0x7fffffff),  // a bad length, then a stray word
  };
  for (const std::string &g : garbage) {
    SCOPED_TRACE(testing::PrintToString(g));
    // Zeros end any pending text; resynchronisation does the rest.
    parsed out = feed(g + std::string(REQ_BUFFER_SIZE, '\0') + frame(1, "localhost"), 7);
    ASSERT_FALSE(out.requests.empty());
    EXPECT_EQ(out.requests.back(), request(1, "localhost"));
    EXPECT_EQ(out.left, 0u);
  }
}

bool stop_after_first(void *ctx, int32_t kind, const char *text) {
  record_request(ctx, kind, text);
  return false;
}

TEST(request_parser, stops_when_the_connection_goes) {
  parsed out;
  request_buffer buf{};
  std::string stream = frame(0, "127.0.0.1") + frame(1, "localhost");
  memcpy(buf.data, stream.data(), stream.size());
  buf.held = stream.size();
  parse_requests(buf, request_sink{&out, stop_after_first, record_diagnostic});
  EXPECT_EQ(out.requests, std::vector<request>{request(0, "127.0.0.1")});
}

}  // namespace
