// The wildcard matcher, the path rules and the cross-device move of the file module.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "text/file.h"

namespace {

// A backslash takes the next pattern character literally, and a pattern ending in a lone backslash
// matches nothing, as the "a\\" rows show.
TEST(MatchString, Wildcards) {
  struct {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*", "abc", true},        {"*.c", "a.c", true},
      {"*.c", "a.h", false},    {"*.c", ".c", true},       {"a*", "a", true},
      {"?", "", false},         {"?", "x", true},          {"?b", "ab", true},
      {"a?c", "abc", true},     {"a?c", "ac", false},      {"abc", "abc", true},
      {"abc", "abcd", false},   {"abcd", "abc", false},    {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true}, {"a*b*c", "acb", false},   {"*ab", "aab", true},
      {"\\*", "*", true},       {"\\*", "a", false},       {"a\\?", "a?", true},
      {"a\\", "a", false},      {"a\\", "a\\", false},     {"\\\\", "\\", true},
      // A run of stars at the end needs something left to match when it is longer than one.
      {"a**", "a", false},      {"a**", "ab", true},       {"**", "", false},
      {"*x**", "ax", false},    {"*x**", "axb", true},     {"a**b", "ab", true},
  };
  for (const auto &c : cases) EXPECT_EQ(match_string(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Twenty stars leave a huge number of ways to share 5000 letters among them, so this only finishes
// quickly if the matcher does not try them all. The first name lacks the final 'b' and must be
// refused.
TEST(MatchString, ManyStarsOnALongNameFinish) {
  std::string name(5000, 'a');
  EXPECT_FALSE(match_string("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
  name += "b";
  EXPECT_TRUE(match_string("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
}

// By these rows a path must be relative and has no ".." component and no "." component except as
// the last one. Blanks, '#', ':' and control characters including DEL are refused. Bytes above 127
// and a leading '~' pass.
TEST(LegalPath, Components) {
  struct {
    const char *path;
    bool legal;
  } cases[] = {
      {"a/b.c", true},   {".", true},        {"a/.", true},     {".hidden", true}, {"a/..b", true},
      {"a//b", true},    {"a/", true},       {"/a", false},     {"..", false},     {"a/..", false},
      {"a/../b", false}, {"./a", false},     {"a/./b", false},  {"a b", false},    {"a#b", false},
      {"a:b", false},    {"a/.. /b", false},
      // Control characters: a newline or an escape in a name would reach logs and terminals.
      {"a\nb", false},   {"a\x1b[2J", false}, {"\x01", false},    {"a/b\x7f", false}, {"a\tb", false},
      {"a/\x1f", false}, {"caf\xc3\xa9", true}, {"~a", true},
  };
  for (const auto &c : cases) EXPECT_EQ(legal_path(c.path), c.legal) << c.path;
  // A null path counts as illegal.
  EXPECT_FALSE(legal_path(nullptr));
}

// Each test works in its own fresh directory under /tmp, made by mkdtemp and removed afterwards.
// The helpers address files by name inside it.
class MoveAcrossDevices : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/orvik-move-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string path(const char *name) { return dir + "/" + name; }
  void put(const char *name, const std::string &text) { std::ofstream(path(name)) << text; }
  std::string get(const char *name) {
    std::ostringstream s;
    s << std::ifstream(path(name)).rdbuf();
    return s.str();
  }
  // Names starting with a dot are not counted, which leaves out "." and "..".
  int entries() {
    DIR *d = opendir(dir.c_str());
    int n = 0;
    while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
};

// The existing target must be replaced by the whole 20000-byte content and take the source's 0640
// mode. The source must be gone afterwards.
TEST_F(MoveAcrossDevices, ReplacesTheTargetAndKeepsThePermissions) {
  put("from", std::string(20000, 'x'));
  chmod(path("from").c_str(), 0640);
  put("to", "old");
  ASSERT_TRUE(move_across_devices(path("from").c_str(), path("to").c_str()));
  EXPECT_EQ(get("to"), std::string(20000, 'x'));
  EXPECT_NE(access(path("from").c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat(path("to").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), 1); // no temporary file left beside the target
}

// Three moves fail: a directory as source, a missing source, and a target inside a directory that
// does not exist.
TEST_F(MoveAcrossDevices, FailureLeavesTheTargetAsItWas) {
  put("to", "old");
  ASSERT_EQ(mkdir(path("subdir").c_str(), 0700), 0);
  EXPECT_FALSE(move_across_devices(path("subdir").c_str(), path("to").c_str()));
  EXPECT_FALSE(move_across_devices(path("missing").c_str(), path("to").c_str()));
  put("from", "new");
  EXPECT_FALSE(move_across_devices(path("from").c_str(), path("nodir/to").c_str()));
  EXPECT_EQ(get("to"), "old");
  EXPECT_EQ(get("from"), "new");
  // The three entries are from, to and subdir, so no failed move left a partial file behind.
  EXPECT_EQ(entries(), 3);
}

} // namespace
