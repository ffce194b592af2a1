// The telnet decoder and the input buffer of a connection, without sockets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/comm.h"

namespace {

struct decoded {
  std::string replies;
  std::vector<telnet_event> events;
  std::vector<std::string> suboptions;
};

std::unique_ptr<interactive> fresh_record() {
  auto ip = std::make_unique<interactive>();
  ip->state = TS_DATA;
  return ip;
}

// Feeds bytes through the decoder the way the read step does, resuming after events.
decoded feed(interactive *ip, const std::string &bytes) {
  decoded out;
  const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
  int n = static_cast<int>(bytes.size()), pos = 0;
  while (pos < n) {
    int used = 0;
    telnet_event e = telnet_decode(ip, in + pos, n - pos, &used, &out.replies);
    pos += used;
    if (e != TELNET_DONE) out.events.push_back(e);
    if (e == TELNET_SUBOPTION) {
      out.suboptions.emplace_back(reinterpret_cast<const char *>(ip->sb_buf), ip->sb_pos);
      ip->sb_pos = 0;
    }
  }
  return out;
}

// All commands the buffer yields now.
std::vector<std::string> commands(interactive *ip) {
  std::vector<std::string> out;
  while (input_has_command(ip)) {
    const char *c = first_cmd_in_buf(ip);
    if (!c) break;
    out.emplace_back(c);
  }
  return out;
}

const std::string IAC = "\xff";
const std::string WILL_TM = "\xff\xfb\x06";

TEST(TelnetDecoder, LinesAndEditing) {
  const struct {
    const char *name;
    std::string input;
    std::vector<std::string> expected;
  } cases[] = {
      {"plain lines, CR dropped", "look\r\nsay hi\n", {"look", "say hi"}},
      {"empty line yields an empty command", "\r\n", {""}},
      {"backspace and DEL edit", "lox\bok\r\nab\x7f" "c\r\n", {"look", "ac"}},
      {"backspace at line start is harmless", "\b\bx\r\n", {"x"}},
      {"high-bit bytes never reach the command", "\xe9t\xc3\xa9\xfe\r\n", {"t"}},
      {"IAC IAC is not data", "a" + IAC + IAC + "b\r\n", {"ab"}},
      {"negotiations vanish", "\xff\xfb\x18n\xff\xfd\x01o\xff\xfe\x03\xff\xfc\x05\r\n", {"no"}},
      {"partial line waits", "abc", {}},
  };
  for (const auto &c : cases) {
    auto ip = fresh_record();
    decoded d = feed(ip.get(), c.input);
    EXPECT_EQ(commands(ip.get()), c.expected) << c.name;
    EXPECT_EQ(d.replies, "") << c.name;
  }
}

TEST(TelnetDecoder, RepliesToTheControlFunctions) {
  const struct {
    const char *name;
    std::string input;
    std::string replies;
    std::vector<telnet_event> events;
  } cases[] = {
      {"are you there", IAC + "\xf6", "\r\n[Yes]\r\n", {}},
      {"timing mark", IAC + "\xfd\x06", WILL_TM, {}},
      {"other DO options are ignored", IAC + "\xfd\x01" + IAC + "\xfd\x18", "", {}},
      {"interrupt then timing mark: one reply each", IAC + "\xf4" + IAC + "\xfd\x06",
       "\x7f" + WILL_TM + WILL_TM, {}},
      {"break", IAC + "\xf3", "\x1c" + WILL_TM, {}},
      {"abort output is left to the caller", IAC + "\xf5" + "x", "", {TELNET_ABORT_OUTPUT}},
      {"unknown command byte is dropped", IAC + "\xf1" + "q\n", "", {}},
  };
  for (const auto &c : cases) {
    auto ip = fresh_record();
    decoded d = feed(ip.get(), c.input);
    EXPECT_EQ(d.replies, c.replies) << c.name;
    EXPECT_EQ(d.events, c.events) << c.name;
    EXPECT_EQ(ip->state, TS_DATA) << c.name;
  }
}

TEST(TelnetDecoder, SplitAcrossReads) {
  // A command sequence cut between two reads keeps its state.
  auto ip = fresh_record();
  decoded a = feed(ip.get(), "ab" + IAC);
  decoded b = feed(ip.get(), "\xfd");
  decoded c = feed(ip.get(), std::string("\x06") + "c\r\n");
  EXPECT_EQ(a.replies + b.replies, "");
  EXPECT_EQ(c.replies, WILL_TM);
  EXPECT_EQ(commands(ip.get()), std::vector<std::string>{"abc"});
}

TEST(TelnetDecoder, Suboptions) {
  auto ip = fresh_record();
  std::string nul_inside = IAC + "\xfa\x18" + std::string(1, '\0') + "VT100" + IAC + "\xf0";
  decoded d = feed(ip.get(), "x" + nul_inside + "y\r\n");
  ASSERT_EQ(d.suboptions.size(), 1u);
  EXPECT_EQ(d.suboptions[0], "\x18IVT100");
  EXPECT_EQ(commands(ip.get()), std::vector<std::string>{"xy"});

  // Longer than the buffer: cut to 100 bytes, and the decoder stays in step afterwards.
  ip = fresh_record();
  d = feed(ip.get(), IAC + "\xfa" + std::string(150, 'z') + IAC + "\xf0" + "ok\r\n");
  ASSERT_EQ(d.suboptions.size(), 1u);
  EXPECT_EQ(d.suboptions[0], std::string(SB_SIZE, 'z'));
  EXPECT_EQ(commands(ip.get()), std::vector<std::string>{"ok"});

  // One that never ends swallows everything without growing anything.
  ip = fresh_record();
  feed(ip.get(), IAC + "\xfa" + std::string(5000, 'q'));
  EXPECT_EQ(ip->sb_pos, SB_SIZE);
  EXPECT_EQ(ip->text_end, 0);
}

TEST(TelnetDecoder, SingleCharacterMode) {
  auto ip = fresh_record();
  ip->single_char = true;
  feed(ip.get(), "y\r\n");
  ASSERT_TRUE(input_has_command(ip.get()));
  EXPECT_STREQ(first_cmd_in_buf(ip.get()), "y\r\n");
  EXPECT_FALSE(input_has_command(ip.get()));
}

// The read step: receive at most input_room bytes, decode, take the commands. Replies
// owed to the peer are added to `replies`.
std::vector<std::string> type_through_buffer(interactive *ip, const std::string &typing,
                                             std::string *replies) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < typing.size()) {
    int room = input_room(ip);
    if (room == 0) {
      // Only a partial line that fills the buffer may leave no room; it is a command.
      EXPECT_TRUE(input_has_command(ip));
    } else {
      size_t n = std::min(static_cast<size_t>(room), typing.size() - pos);
      *replies += feed(ip, typing.substr(pos, n)).replies;
      pos += n;
      EXPECT_LT(ip->text_end, MAX_TEXT);
    }
    for (auto &c : commands(ip)) out.push_back(c);
  }
  for (auto &c : commands(ip)) out.push_back(c);
  return out;
}

TEST(InputBuffer, LongTypingNeverRunsOutOfRoom) {
  // 40 KB of ordinary lines, fed in reads as large as the buffer allows; in the old
  // design the end position crept forward until the read size became 0.
  auto ip = fresh_record();
  std::string typing;
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; i++) {
    std::string line = "say line " + std::to_string(i);
    typing += line + "\r\n";
    expected.push_back(line);
  }
  std::string replies;
  EXPECT_EQ(type_through_buffer(ip.get(), typing, &replies), expected);
  EXPECT_EQ(ip->text_start, 0);
  EXPECT_EQ(ip->text_end, 0);
}

TEST(InputBuffer, OverLongLinesAreCutAndTheirRestDropped) {
  // The buffer holds a line of MAX_TEXT - 3 characters (a line end takes three bytes). A
  // longer line is delivered cut there; the rest of it, up to its line end, is dropped,
  // so that no part of it runs as a command of its own. Whatever the rest holds, the
  // decoder keeps answering telnet in it.
  const size_t longest = MAX_TEXT - 3;
  auto typed_line = [](size_t n) {
    std::string line;
    for (size_t i = 0; i < n; i++) line += static_cast<char>('a' + i % 26);
    return line;
  };
  const struct {
    std::string line;
    std::string replies;
  } cases[] = {
      {typed_line(longest - 1), ""},
      {typed_line(longest), ""},
      {typed_line(longest + 1), ""},
      {typed_line(longest) + "shout X", ""},
      {typed_line(5000) + IAC + "\xf6" + typed_line(10), "\r\n[Yes]\r\n"},
  };
  for (const auto &c : cases) {
    auto ip = fresh_record();
    std::string replies;
    const std::vector<std::string> expected = {c.line.substr(0, longest), "next"};
    EXPECT_EQ(type_through_buffer(ip.get(), c.line + "\r\nnext\r\n", &replies), expected)
        << c.line.size();
    EXPECT_EQ(replies, c.replies) << c.line.size();
  }
}

} // namespace
