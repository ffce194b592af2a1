/*
 * Exercises the configuration loader. load_config_text parses a whole text, returns whether it was
 * accepted, and writes the exact warnings and errors into a string. Each case starts from the
 * shared test configuration, with one item removed through without and a replacement line supplied
 * as extra text. Accepted values are then read back through get_config_int, get_config_str and
 * get_optional_config_str, and by item number through get_config_item. Because later loads replace
 * earlier ones, each check reads the values just after the load it depends on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/rc.h"
#include "support.h"
#include "values/svalue.h"

namespace {

// The test configuration with the line of `key` taken out.
std::string without(const std::string &key, const std::string &extra = "") {
  std::string text = test_config_text(extra);
  // The key must follow a newline, so a key on the text's first line is never matched, and a key
  // like "port number:" without the blank is also not matched. Only the first match found is
  // removed.
  size_t at = text.find("\n" + key + " :");
  at = at == std::string::npos ? 0 : at + 1;
  // Erases from the start of the matched line through its newline, so the neighbouring lines stay
  // joined correctly.
  return text.erase(at, text.find('\n', at) + 1 - at);
}

struct config_case {
  const char *what;
  std::string text;
  bool accepted;
  const char *diagnostics; // the exact messages
};

// A bad value makes the item count as missing. The capitalised, indented and commented keys, the
// malformed number, the number beyond 32 bits and the empty value all end in the same missing-line
// error as a port line that is absent. Trailing text after a number is only a warning, and the
// leading number is kept.
TEST(ConfigFile, AcceptsAndRefusesAsSpecified) {
  const std::string missing_port = "*Error in config file.  Missing line:\n\tport number : \n";
  const config_case cases[] = {
      {"complete file", test_config_text(), true, ""},
      {"no blanks around the colon", without("port number", "port number:4000\n"), true, ""},
      {"several blanks and tabs", without("port number", "port number \t:\t  4000\n"), true, ""},
      {"key with a capital letter", without("port number", "Port number : 4000\n"), false,
       missing_port.c_str()},
      {"indented key", without("port number", "  port number : 4000\n"), false,
       missing_port.c_str()},
      {"commented key", without("port number", "#port number : 4000\n"), false,
       missing_port.c_str()},
      {"indented comment is kept but matches nothing", test_config_text("  # note\n"), true, ""},
      {"malformed integer", without("port number", "port number : many\n"), false,
       missing_port.c_str()},
      {"integer beyond 32 bits", without("port number", "port number : 4294971296\n"), false,
       missing_port.c_str()},
      {"text after the number", without("port number", "port number : 4300abc\n"), true,
       "*Warning: config file: 'port number': ignoring 'abc' after the number.\n"},
      {"a unit after the number", without("time to reset", "time to reset : 30 minutes \n"), true,
       "*Warning: config file: 'time to reset': ignoring 'minutes' after the number.\n"},
      {"blanks after the number are not text", without("port number", "port number : 4000 \t\r\n"),
       true, ""},
      {"empty value does not take the next line", without("name", "name : \nfoo\n"), false,
       "*Error in config file.  Missing line:\n\tname : \n"},
      {"empty integer does not take the next line",
       without("port number", "port number :\n4000\n"), false, missing_port.c_str()},
      {"optional line missing", without("debug log file"), true,
       "*Warning: Missing line in config file:\n\tdebug log file : \n"},
      {"required text missing", without("mudlib directory"), false,
       "*Error in config file.  Missing line:\n\tmudlib directory : \n"},
      {"line of 119 characters", test_config_text("#" + std::string(118, 'x') + "\n"), true, ""},
      {"line of 120 characters", test_config_text("#" + std::string(119, 'x') + "\n"), false,
       "*Error in config file: line too long.\n"},
      {"port 0", without("port number", "port number : 0\n"), false,
       "*Error in config file: 'port number' is 0; it must be between 1 and 65535.\n"},
      {"port 65536", without("address server port", "address server port : 65536\n"), false,
       "*Error in config file: 'address server port' is 65536; it must be between 1 and "
       "65535.\n"},
      {"object table size 0", without("object table size", "object table size : 0\n"), false,
       "*Error in config file: 'object table size' is 0; it must be at least 1.\n"},
      {"hash table size too big", without("hash table size", "hash table size : 1073741824\n"),
       false,
       "*Error in config file: 'hash table size' is 1073741824; it must be between 0 and "
       "1073741823.\n"},
      {"negative limit", without("maximum array size", "maximum array size : -5\n"), false,
       "*Error in config file: 'maximum array size' is -5; it must not be negative.\n"},
      {"frame bound 0", test_config_text("maximum mud frame size : 0\n"), false,
       "*Error in config file: 'maximum mud frame size' is 0; it must be at least 1.\n"},
  };
  // Each case reports its description when it fails, so a single failing entry can be found in the
  // table.
  for (const config_case &c : cases) {
    std::string diagnostics;
    EXPECT_EQ(load_config_text(c.text, diagnostics), c.accepted) << c.what;
    EXPECT_EQ(diagnostics, c.diagnostics) << c.what;
  }
}

TEST(ConfigFile, ValuesAreReadAsWritten) {
  std::string diagnostics;
  ASSERT_TRUE(load_config_text(
      without("name", "name :   Two  Words  \nname : second\ntime to reset:-5\n"
                      "maximum array size : +70000\nport number : 4300abc\n"),
      diagnostics));
  // The name keeps its inner and trailing blanks exactly as written; "+70000" reads as 70000 and
  // "-5" is accepted for time to reset.
  EXPECT_STREQ(get_config_str(CFG_MUD_NAME), "Two  Words  "); // first wins, blanks kept
  EXPECT_EQ(get_config_int(CFG_PORT_NUMBER), 4300);           // the leading number
  EXPECT_EQ(get_config_int(CFG_MAX_ARRAY_SIZE), 70000);
  EXPECT_EQ(get_config_int(CFG_TIME_RESET), -5);
  EXPECT_EQ(get_config_int(5), 50);
  EXPECT_EQ(get_config_int(23), 101);
  // An optional item: its default when missing (silently, as "complete file" shows), the
  // file's value otherwise.
  EXPECT_EQ(get_config_int(CFG_MAX_MUD_FRAME_SIZE), 1 << 20);
  // A second load replaces the values from the first, so the frame bound now reads back as the
  // file's 4096 instead of the default 1 << 20.
  ASSERT_TRUE(load_config_text(test_config_text("maximum mud frame size : 4096\n"), diagnostics));
  EXPECT_EQ(get_config_int(CFG_MAX_MUD_FRAME_SIZE), 4096);
}

// The optional items: silent defaults when absent, refused out of their ranges, and
// the TLS port only with both of its files.
TEST(ConfigFile, OptionalItems) {
  struct {
    const char *what;
    std::string extra;
    bool accepted;
    const char *diagnostics;
    // The expected values are compared only for accepted cases; refused cases fill them with zeros
    // that are never read.
    int users, eight_bit, tls, timeout, compress;
  } cases[] = {
      {"none given", "", true, "", 50, 0, 0, 10, 0},
      {"all given", "maximum users : 1000\n8 bit input : 1\ntls port : 4443\n"
                    "tls certificate file : c.pem\ntls key file : k.pem\ntls handshake timeout : 3\n"
                    "compress output : 1\n",
       true, "", 1000, 1, 4443, 3, 1},
      {"too many users", "maximum users : 10001\n", false,
       "*Error in config file: 'maximum users' is 10001; it must be between 1 and 10000.\n", 0, 0, 0, 0, 0},
      {"no users", "maximum users : 0\n", false,
       "*Error in config file: 'maximum users' is 0; it must be between 1 and 10000.\n", 0, 0, 0, 0, 0},
      {"8 bit input 2", "8 bit input : 2\n", false,
       "*Error in config file: '8 bit input' is 2; it must be between 0 and 1.\n", 0, 0, 0, 0, 0},
      {"text after the number", "maximum users : 200 users\n", true,
       "*Warning: config file: 'maximum users': ignoring 'users' after the number.\n", 200, 0, 0, 10, 0},
      {"tls port without a key", "tls port : 4443\ntls certificate file : c.pem\n", false,
       "*Error in config file: 'tls port' needs 'tls certificate file' and 'tls key file'.\n", 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    std::string diagnostics;
    EXPECT_EQ(load_config_text(test_config_text(c.extra), diagnostics), c.accepted) << c.what;
    EXPECT_EQ(diagnostics, c.diagnostics) << c.what;
    // After a refused load the stored values are not checked, since the test expects nothing of
    // them.
    if (!c.accepted) continue;
    EXPECT_EQ(get_config_int(CFG_MAX_USERS), c.users) << c.what;
    EXPECT_EQ(get_config_int(CFG_EIGHT_BIT_INPUT), c.eight_bit) << c.what;
    EXPECT_EQ(get_config_int(CFG_TLS_PORT), c.tls) << c.what;
    EXPECT_EQ(get_config_int(CFG_TLS_HANDSHAKE_TIMEOUT), c.timeout) << c.what;
    EXPECT_EQ(get_config_int(CFG_COMPRESS_OUTPUT), c.compress) << c.what;
  }
  std::string diagnostics;
  // The last case in the loop is refused, so the all-given text is loaded again before a string
  // item is read from it.
  ASSERT_TRUE(load_config_text(test_config_text(cases[1].extra), diagnostics));
  EXPECT_STREQ(get_optional_config_str(CFG_TLS_KEY_FILE), "k.pem");
}

// get_config_item takes the item number from a number svalue. It returns 1 and fills the result
// for numbers in range, and returns 0 for 37 and for -1.
TEST(ConfigFile, GetConfigItemNumbering) {
  std::string diagnostics;
  ASSERT_TRUE(load_config_text(test_config_text(), diagnostics));
  struct {
    int n;
    int ok;
    int type;
    int number;
    const char *text;
  } cases[] = {
      {0, 1, T_STRING, 0, "Test World"},   {12, 1, T_STRING, 0, "What?"},
      {13, 1, T_NUMBER, 4000, nullptr},     {18, 1, T_NUMBER, 50, nullptr},
      {34, 1, T_NUMBER, 7001, nullptr},     {36, 1, T_NUMBER, 101, nullptr},
      {37, 0, 0, 0, nullptr},               {-1, 0, 0, 0, nullptr},
  };
  for (auto &c : cases) {
    svalue arg = {T_NUMBER, 0, {.number = c.n}};
    // The result starts as T_INVALID, so a call that reports success without writing would fail
    // the type check below.
    svalue result = {T_INVALID, 0, {.number = 0}};
    EXPECT_EQ(get_config_item(&result, &arg), c.ok) << c.n;
    if (!c.ok) continue;
    ASSERT_EQ(result.type, c.type) << c.n;
    if (c.text) {
      // Text items come back as constant strings, with their subtype set to STRING_CONSTANT.
      EXPECT_EQ(result.subtype, STRING_CONSTANT);
      EXPECT_STREQ(result.u.string, c.text);
    } else {
      EXPECT_EQ(result.u.number, c.number) << c.n;
    }
  }
}

} // namespace
