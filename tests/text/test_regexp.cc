// The pattern engine through the interface the line editor uses: groups and replacements
// under both settings of the ex-compatibility flag, searches from an offset, and the
// messages of calls that fail.
#include <gtest/gtest.h>

#include <string>

#include "interpreter/interpret.h"
#include "support.h"
#include "text/regexp.h"

namespace {

struct compiled {
  regexp *prog;
  explicit compiled(const char *pattern, int excompat) : prog(regcomp(pattern, excompat)) {}
  ~compiled() { regfree(prog); }
};

// The match as "0:[whole] 1:[group] 2:- ..." up to the last group that took part, or "no".
std::string groups_of(const regexp *prog, const char *text, int found) {
  if (!found) return "no";
  std::string shown, pending;
  for (int g = 0; g < NSUBEXP; g++) {
    std::string item = std::to_string(g) + ":";
    if (prog->startp[g]) {
      item += "[" + std::string(prog->startp[g], prog->endp[g]) + "]@" + std::to_string(prog->startp[g] - text);
      shown += pending + (shown.empty() ? "" : " ") + item;
      pending.clear();
    } else {
      pending += " " + item + "-";
    }
  }
  return shown;
}

std::string match(int excompat, const char *pattern, const char *text) {
  compiled c(pattern, excompat);
  if (!c.prog) return "refused";
  return groups_of(c.prog, text, regexec(c.prog, text));
}

// What a call sends to the (absent) command giver.
template <typename F> std::string messages_of(F call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

class Regexp : public testing::Test {
protected:
  void SetUp() override {
    init_test_driver();
    eval_cost = 1000000;
  }
};

TEST_F(Regexp, GroupsUnderBothFlags) {
  struct {
    int excompat;
    const char *pattern, *text, *expected;
  } cases[] = {
      // The grouping parentheses of each setting, and the literal ones of the other.
      {1, "\\(ab\\)*c", "ababc", "0:[ababc]@0 1:[ab]@2"},
      {0, "(ab)*c", "ababc", "0:[ababc]@0 1:[ab]@2"},
      {0, "\\(a\\)", "x(a)", "0:[(a)]@1"},
      {1, "(a)", "x(a)", "0:[(a)]@1"},
      {1, "\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)", "abcdefghi",
       "0:[abcdefghi]@0 1:[a]@0 2:[b]@1 3:[c]@2 4:[d]@3 5:[e]@4 6:[f]@5 7:[g]@6 8:[h]@7 9:[i]@8"},
      // Leftmost, then the first alternative that leads to a match, closures greedy.
      {0, "b+", "abbb", "0:[bbb]@1"},
      {0, "(a|ab)(c|bcd)(d*)", "abcd", "0:[abcd]@0 1:[a]@0 2:[bcd]@1 3:[]@4"},
      {0, "(a*)(a*)", "aaa", "0:[aaa]@0 1:[aaa]@0 2:[]@3"},
      {0, "(a+)+b", "aab", "0:[aab]@0 1:[aa]@0"},
      {0, "x(a|b)?y", "xy", "0:[xy]@0"},
      {0, "(a)|b", "b", "0:[b]@0"},
      // A group inside a closure holds its last turn; one that sat out that turn keeps
      // what it took before.
      {0, "(a|b)*", "ab", "0:[ab]@0 1:[b]@1"},
      {0, "((a)|b)+", "ab", "0:[ab]@0 1:[b]@1 2:[a]@0"},
      {1, "\\(\\(a\\)|b\\)+", "ab", "0:[ab]@0 1:[b]@1 2:[a]@0"},
      // The word anchors: at the start and end of the text, and at word edges.
      {0, "\\<is", "this is", "0:[is]@5"},
      {0, "\\<", " x", "0:[]@0"},
      {0, "\\> ", "a ", "0:[ ]@1"},
      {0, " \\>", "a ", "0:[ ]@1"},
      {0, "x\\>", "xy x", "0:[x]@3"},
      {0, "\\<[a-z_0-9]*\\>", "-- w_1 --", "0:[w_1]@3"},
      // Escapes, sets and the anchors' positions.
      {0, "\\t\\r\\b\\.\\q", "\t\r\b.q", "0:[\t\r\b.q]@0"},
      {0, "[]a-]+", "x]-a]", "0:[]-a]]@1"},
      {0, "[^]a]+", "]]bc", "0:[bc]@2"},
      {0, "[a-c-e]+", "xbde", "0:[bde]@1"},
      {0, "a^b", "a^b", "no"},
      {0, "a$|b", "ab", "0:[b]@1"},
      {1, "a|b\\)", "b)", "refused"},
      {1, "a|b)", "b)", "0:[b)]@0"},
  };
  for (const auto &c : cases) {
    std::string got;
    std::string sent = messages_of([&] { got = match(c.excompat, c.pattern, c.text); });
    EXPECT_EQ(got, c.expected) << c.excompat << " " << c.pattern << " on " << c.text << ": " << sent;
  }
}

TEST_F(Regexp, RegsubEscapesUnderBothFlags) {
  // The same match under each setting: "b" took no part, so \2 inserts nothing.
  const char *patterns[] = {"(x+)(b)?(y)", "\\(x+\\)\\(b\\)?\\(y\\)"};
  struct {
    const char *source, *expected;
  } cases[] = {
      {"&", "xxy"},          {"\\0", "xxy"},          {"<\\1>", "<xx>"},
      {"<\\2>", "<>"},       {"\\3\\1", "yxx"},       {"\\\\", "\\"},
      {"\\&", "&"},          {"a\\nb", "a\\nb"},      {"\\", "\\"},
      {"\\9&&", "xxyxxy"},   {"", ""},
  };
  for (int excompat = 0; excompat <= 1; excompat++) {
    compiled c(patterns[excompat], excompat);
    ASSERT_TRUE(c.prog);
    const char *text = "axxyb";
    ASSERT_EQ(regexec(c.prog, text), 1);
    for (const auto &s : cases) {
      char dest[64] = "unchanged";
      ASSERT_EQ(regsub(c.prog, s.source, dest, sizeof dest), dest) << s.source;
      EXPECT_STREQ(dest, s.expected) << excompat << " " << s.source;
    }
  }
}

TEST_F(Regexp, RegsubSizeLimitCountsTheTerminator) {
  compiled c("b+", 0);
  ASSERT_EQ(regexec(c.prog, "abbbc"), 1);
  char dest[8];
  EXPECT_EQ(regsub(c.prog, "<&>", dest, 6), dest); // five characters and the NUL
  EXPECT_STREQ(dest, "<bbb>");
  for (const char *source : {"<&>!", "<<&>", "123456"}) {
    std::string sent = messages_of([&] { EXPECT_EQ(regsub(c.prog, source, dest, 6), nullptr) << source; });
    EXPECT_EQ(sent, "]ed: line too long\n");
    EXPECT_STREQ(dest, "");
    EXPECT_STREQ(c.prog->error, "line too long");
  }
}

TEST_F(Regexp, SearchFromAnOffsetSeesTheWholeText) {
  struct {
    const char *pattern, *text;
    size_t from;
    const char *expected;
  } cases[] = {
      {"a", "aaa", 1, "0:[a]@1"},
      {"^a", "aaa", 1, "no"},
      {"^a", "aaa", 0, "0:[a]@0"},
      {"\\<b", "ab b", 1, "0:[b]@3"},
      {"a$", "aa", 1, "0:[a]@1"},
      {"", "ab", 2, "0:[]@2"},
      {"a", "ab", 3, "no"},
  };
  for (const auto &c : cases) {
    compiled p(c.pattern, 0);
    EXPECT_EQ(groups_of(p.prog, c.text, regexec_from(p.prog, c.text, c.from)), c.expected)
        << c.pattern << " from " << c.from;
  }
}

TEST_F(Regexp, CompileMessagesOfTheExStyle) {
  struct {
    const char *pattern, *message;
  } cases[] = {
      {"\\(a", "unmatched ()"},
      {"a\\)", "unmatched ()"},
      {"\\(\\)*", "*+ operand could be empty"},
      {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)", "too many ()"},
      {"(a", nullptr},
  };
  for (const auto &c : cases) {
    regexp *prog = nullptr;
    std::string sent = messages_of([&] { prog = regcomp(c.pattern, 1); });
    EXPECT_EQ(sent, c.message ? "]ed: " + std::string(c.message) + "\n" : "") << c.pattern;
    EXPECT_EQ(prog == nullptr, c.message != nullptr) << c.pattern;
    regfree(prog);
  }
}

TEST_F(Regexp, FailedCallsReportTheirMessage) {
  compiled c("(a)(b)", 0);
  char dest[16];
  ASSERT_EQ(regexec(c.prog, "ab"), 1);
  EXPECT_EQ(messages_of([] { EXPECT_EQ(regcomp(nullptr, 0), nullptr); }), "]ed: NULL argument\n");
  EXPECT_EQ(messages_of([&] { EXPECT_EQ(regexec(c.prog, nullptr), 0); }), "]ed: NULL parameter\n");
  EXPECT_EQ(messages_of([&] { EXPECT_EQ(regsub(c.prog, nullptr, dest, 16), nullptr); }),
            "]ed: NULL parm to regsub\n");

  // A match position changed under the caller's hands.
  std::swap(c.prog->startp[2], c.prog->endp[2]);
  EXPECT_EQ(messages_of([&] { EXPECT_EQ(regsub(c.prog, "\\1\\2", dest, 16), nullptr); }),
            "]ed: damaged match string\n");

  // A record whose program is gone.
  regexp_program *program = c.prog->program;
  c.prog->program = nullptr;
  EXPECT_EQ(messages_of([&] { EXPECT_EQ(regexec(c.prog, "ab"), 0); }), "]ed: corrupted program\n");
  EXPECT_EQ(messages_of([&] { EXPECT_EQ(regsub(c.prog, "&", dest, 16), nullptr); }),
            "]ed: damaged regexp fed to regsub\n");
  c.prog->program = program;
  EXPECT_EQ(regexec(c.prog, "xab"), 1);
  EXPECT_EQ(c.prog->error, nullptr);
}

} // namespace
