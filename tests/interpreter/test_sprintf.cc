// The formatter: fields, pad strings, array mode, columns, tables, colour markers and
// error texts. String arguments are constant texts (read-only memory), so a formatter
// that wrote into its arguments would crash here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/debug.h"
#include "core/malloc.h"
#include "interpreter/interpret.h"
#include "interpreter/sprintf.h"
#include "support.h"
#include "values/array.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "values/svalue.h"

namespace {

svalue num(int n) { return {T_NUMBER, 0, {.number = n}}; }
svalue real(float f) { return {T_FLOAT, 0, {.real = f}}; }
svalue str(const char *s) { return {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(s)}}; }

class Sprintf : public ::testing::Test {
protected:
  void SetUp() override {
    init_test_driver();
    // Error reports go to the debug log, "log/debug.log" under the working directory.
    ASSERT_TRUE(getcwd(old_dir, sizeof old_dir));
    ASSERT_TRUE(mkdtemp(dir));
    ASSERT_EQ(chdir(dir), 0);
    mkdir("log", 0700);
    debug_message("%s", ""); // builds the log's path, kept for the run, before counting
    allocs_before = malloc_stats.allocs - malloc_stats.frees;
    strings_before = str_stats.num_distinct;
  }
  void TearDown() override {
    for (array *a : arrays) free_vector(a);
    std::vector<array *>().swap(arrays);
    std::string().swap(errors);
    reset_machine();
    EXPECT_EQ(malloc_stats.allocs - malloc_stats.frees, allocs_before);
    EXPECT_EQ(str_stats.num_distinct, strings_before);
    unlink("log/debug.log");
    rmdir("log");
    EXPECT_EQ(chdir(old_dir), 0);
    rmdir(dir);
  }

  svalue arr(std::vector<svalue> items) {
    array *a = allocate_array(static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); i++) assign_svalue_no_free(&a->item[i], &items[i]);
    arrays.push_back(a);
    return {T_ARRAY, 0, {.vec = a}};
  }

  // The formatted text; what went to the error stream is kept in `errors`.
  std::string format(const char *fmt, std::vector<svalue> args = {}) {
    testing::internal::CaptureStderr();
    std::string text = string_print_formatted(fmt, static_cast<int>(args.size()), args.data());
    errors = testing::internal::GetCapturedStderr();
    return text;
  }

  char old_dir[4096];
  char dir[32] = "/tmp/orvik-sprintf-XXXXXX";
  std::vector<array *> arrays;
  std::string errors;
  unsigned long allocs_before = 0;
  int64_t strings_before = 0;
};

struct format_case {
  const char *format;
  std::vector<svalue> args;
  std::string expected;
};

TEST_F(Sprintf, Fields) {
  const char *coloured = "%^RED%^hi%^RESET%^";
  std::vector<format_case> cases = {
      {"%5d|", {num(42)}, "   42|"},
      {"%-5d|", {num(42)}, "42   |"},
      {"%|6s|", {str("ab")}, "  ab  |"},
      {"%|5s|", {str("ab")}, "  ab |"},
      {"%5s|", {str("toolong")}, "toolong|"},
      {"%'*'10s", {str("abc")}, "*******abc"},
      {"%05d", {num(42)}, "00042"},
      {"%0*d|%10d", {num(7), num(3), num(7)}, "007|         7"}, // zero pad only leads a size
      {"%.2s", {str("hello")}, "he"},
      {"%.0s|", {str("hello")}, "|"},
      {"%.3f", {real(2.5f)}, "2.500"},
      {"%.0f", {real(2.75f)}, "3"},
      {"%5.1d", {num(1234)}, "    1"},
      {"%:3s|%:5s|", {str("hello"), str("ab")}, "hel|   ab|"},
      {"%s", {num(0)}, "0"},
      {"%d %i %c %o %x %X", {num(42), num(-7), num(65), num(8), num(255), num(255)},
       "42 -7 A 10 ff FF"},
      {"%x %o %d", {num(-1), num(-1), num(INT_MIN)}, "ffffffff 37777777777 -2147483648"},
      {"%+d|% d|%+d", {num(5), num(5), num(-5)}, "+5| 5|-5"},
      {"%f|%+f|% .1f", {real(1.5f), real(1.5f), real(1.5f)}, "1.500000|+1.500000|1.5"},
      {"%3c|", {num(0)}, "   |"}, // the character 0 prints nothing
      {"%*d|", {num(42), num(5)}, "   42|"}, // the field's own argument comes first
      {"%-*.*s|", {str("abcdef"), num(6), num(3)}, "abc   |"},
      {"%'a\\'b'6s", {str("x")}, "a'ba'x"}, // a backslash takes no position in the pad
      {"%|'ab'7s|", {str("x")}, "abaxaba|"}, // the fill after starts the pad over
      {"%-5s\n%-5s", {str("ab"), str("cd")}, "ab\ncd"}, // no fill at the end of a line
      {"%%|a%%b", {}, "%|a%b"},
      {"%-@4d|", {arr({num(1), num(2), num(3)})}, "1   2   3   |"},
      {"%-@4d", {arr({num(1), num(2), num(3)})}, "1   2   3"},
      {"[%@s]", {arr({})}, "[]"},
      {"%O", {arr({num(1), str("a")})}, "({ /* sizeof() == 2 */\n  1,\n  \"a\"\n})"},
      {"%-6O|%O|%O", {num(5), real(2.5f), str("q")}, "5     |2.5|\"q\""},
      {"%.3O", {arr({})}, "({ "},
      {"%10s|", {str(coloured)}, "        %^RED%^hi%^RESET%^|"},
      {"%|10s|", {str(coloured)}, "    %^RED%^hi%^RESET%^    |"},
      {"%-10s|", {str(coloured)}, "%^RED%^hi%^RESET%^        |"},
      {"%5s|", {str("50%")}, "  50%|"}, // a percent sign at the end is visible
      {"%6s|", {str("%%^ab")}, " %%^ab|"}, // "%%" is no marker: the "^" after it shows
  };
  for (auto &c : cases) EXPECT_EQ(format(c.format, c.args), c.expected) << c.format;
}

TEST_F(Sprintf, PercentConversionWritesAPercentAndANote) {
  EXPECT_EQ(format("%5%|", {num(1)}), "%|");
  EXPECT_EQ(errors, ": (s)printf: INFO_T_NULL.... found.\n");
}

TEST_F(Sprintf, Errors) {
  std::vector<format_case> cases = {
      {"%s", {num(1)}, "Incorrect argument to type %s. (arg 0)"},
      {"%d %d", {num(1)}, "More arguments specified than passed. (arg 1)"},
      {"%*d", {num(1)}, "More arguments specified than passed. (arg 1)"},
      {"%d %*d", {num(1), num(2), str("x")}, "Incorrect argument type to *. (arg 2)"},
      {"%.d", {num(1)}, "Expected presision not found. (arg 0)"},
      {"%:x", {num(1)}, "Expected presision not found. (arg 0)"},
      {"%y", {num(1)}, "Error in format string. (arg 0)"},
      {"ab %d %5", {num(1), num(2)}, "Error in format string. (arg 1)"},
      {"%-=s", {str("x")}, "Column/table mode requires a field size. (arg 0)"},
      {"%#.2O", {num(1)}, "Column/table mode requires a field size. (arg 0)"},
      {"%'ab", {num(1)}, "Unexpected end of format string. (arg 0)"},
      {"%'ab\\", {num(1)}, "Unexpected end of format string. (arg 0)"},
      {"%''s", {str("x")}, "Null pad string specified. (arg 0)"},
      {"%@d", {num(1)}, "Array expected. (arg 0)"},
      {"%8193s", {str("x")}, "BUFF_SIZE overflowed... (arg 0)"},
      {"%.90f", {real(3e38f)}, "BUFF_SIZE overflowed... (arg 0)"},
      {"%.94f", {real(1.5f)}, "BUFF_SIZE overflowed... (arg 0)"},
      {"%.2147483647f", {real(1.5f)}, "BUFF_SIZE overflowed... (arg 0)"},
      {"%2147483647d", {num(1)}, "BUFF_SIZE overflowed... (arg 0)"},
      {"%99999999999999999999d", {num(1)}, "BUFF_SIZE overflowed... (arg 0)"},
      {"%#9999999.1s", {str("a\nb")}, "BUFF_SIZE overflowed... (arg 0)"},
  };
  for (auto &c : cases)
    EXPECT_EQ(format(c.format, c.args), "ERROR: (s)printf(): " + c.expected + "\n") << c.format;

  // Numbers name their conversion and write "arg:".
  std::vector<format_case> number_cases = {
      {"%d", {str("x")}, "Incorrect argument type to %d. (arg: 0)"},
      {"%s %f", {str("a"), num(1)}, "Incorrect argument type to %f. (arg: 1)"},
      {"%s %@x", {str("a"), arr({num(1), real(2.5f)})}, "Incorrect argument type to %x. (arg: 1)"},
  };
  for (auto &c : number_cases)
    EXPECT_EQ(format(c.format, c.args), "ERROR: (s)printf(): " + c.expected + "\n") << c.format;
}

TEST_F(Sprintf, ErrorsAreReportedOnTheErrorStreamAndInTheDebugLog) {
  std::string text = format("%y", {num(1)});
  EXPECT_EQ(errors, ":0: " + text);
  std::ifstream log("log/debug.log");
  std::stringstream logged;
  logged << log.rdbuf();
  EXPECT_NE(logged.str().find(":0: ERROR: (s)printf(): Error in format string. (arg 0)\n"),
            std::string::npos);
}

TEST_F(Sprintf, OutputAreaHoldsExactly8192Characters) {
  std::string full(BUFF_SIZE, 'x');
  EXPECT_EQ(format(full.c_str()), full);
  EXPECT_EQ(format((full + "y").c_str()), "ERROR: (s)printf(): BUFF_SIZE overflowed... (arg 0)\n");
  EXPECT_EQ(format("%8192s", {str("x")}).size(), 8192u);
  // A field that fits is followed by literal text that does not.
  std::string after = "%8190s" + std::string(3, '.');
  EXPECT_EQ(format(after.c_str(), {str("x")}),
            "ERROR: (s)printf(): BUFF_SIZE overflowed... (arg 0)\n");
}

// A float's digits are made in a scratch text of 96 characters: a precision that cannot
// fit is refused before the C library would make its digits (2147483647 of them).
// Infinities and NaN have no digits to make.
TEST_F(Sprintf, FloatPrecisionsUpToTheScratchText) {
  EXPECT_EQ(format("%.93f", {real(1.5f)}), "1.5" + std::string(92, '0'));
  EXPECT_EQ(format("%.2147483647f|%.2147483647f", {real(INFINITY), real(NAN)}), "inf|nan");
}

// The formatted text becomes a string: it is no longer than the longest string, and a
// value is printed no further than that.
TEST_F(Sprintf, OutputIsNoLongerThanTheLongestString) {
  int saved = max_string_length;
  max_string_length = 12;
  EXPECT_EQ(format("%12s", {str("x")}), std::string(11, ' ') + "x");
  EXPECT_EQ(format("%13s", {str("x")}), "ERROR: (s)printf(): BUFF_SIZE overflowed... (arg 0)\n");
  EXPECT_EQ(format("%.5O", {arr({num(1)})}), "ERROR: (s)printf(): BUFF_SIZE overflowed... (arg 0)\n");
  EXPECT_EQ(format("%O", {arr({})}), "({ })");
  max_string_length = saved;
}

TEST_F(Sprintf, CallersStringsAreLeftAsTheyWere) {
  const char *formats[] = {"%'ab'|12.3s|%-#10.2s|%-=4s", "%:2s %=5.3s %'\\''-9s"};
  for (const char *f : formats) {
    char *fmt = string_copy(f);
    char *arg = mstring_copy("one two\nthree four");
    svalue args[3] = {{T_STRING, STRING_MALLOC, {.string = arg}},
                      {T_STRING, STRING_MALLOC, {.string = arg}},
                      {T_STRING, STRING_MALLOC, {.string = arg}}};
    string_print_formatted(fmt, 3, args);
    EXPECT_STREQ(fmt, f);
    EXPECT_STREQ(arg, "one two\nthree four");
    xfree(fmt);
    mstring_free(arg);
  }
}

TEST_F(Sprintf, Columns) {
  std::vector<format_case> cases = {
      // The first line in place, the rest of the format line, then the other lines
      // below the column's start.
      {"> %-=10s <\n", {str("the quick brown fox jumps")}, "> the quick  <\n  brown fox\n  jumps\n"},
      {"%-=6s|%-=6s\n", {str("aaa bbb ccc"), str("1 2 3 4 5 6 7 8")},
       "aaa   |1 2 3\nbbb    4 5 6\nccc    7 8\n"},
      {"%-=10s|\n", {str("short")}, "short     |\n"},
      {"%=8s\n", {str("one two three")}, " one two\n   three\n"},
      {"%-=10.4s|", {str("aaaa bbbb")}, "aaaa      |\nbbbb"}, // precision is the line width
      {"%-=4s", {str("abcdefghij")}, "abcd\nefgh\nij"},    // a long word is cut
      {"%-=5.0s", {str("ab cd")}, "a\nb\nc\nd"},           // a line holds one character at least
      {"%-=5s", {str("aaa     bbb")}, "aaa\nbbb"},          // spaces at a cut are dropped
      {"%-=3s", {str("aaa \nbbb")}, "aaa\nbbb"},              // no empty line after a full one
      // Line breaks in the text end lines; a final one is kept, like %s keeps it.
      {"%-=10s", {str("ab\ncd")}, "ab\ncd"},
      {"%-=10s\n", {str("ab\ncd\n")}, "ab\ncd\n\n"},
      {"%-=10s|", {str("ab\n")}, "ab        |\n"},
      {"%-=10s", {str("ab\n\ncd")}, "ab\n\ncd"},
      // Colour codes take no room.
      {"%-=5s", {str("%^RED%^aaaaa%^RESET%^ bbb")}, "%^RED%^aaaaa%^RESET%^\nbbb"},
      {"ab%%^X%%^ %-=3s", {str("abc def")}, "ab%^X%^ abc\n   def"},
      // A printed value flows like its printed form.
      {"%-=30O", {arr({num(1), num(2)})}, "({ /* sizeof() == 2 */\n  1,\n  2\n})"},
  };
  for (auto &c : cases) EXPECT_EQ(format(c.format, c.args), c.expected) << c.format;
}

TEST_F(Sprintf, Tables) {
  std::vector<format_case> cases = {
      // Columns from the field size: 20 / (1 + 2) = 6, each 3 wide, lowered to 5 lines.
      {"%-#20s\n", {str("a\nb\nc\nd\ne")}, "a  b  c  d  e\n"},
      {"%-#12.2s\n", {str("one\ntwo\nthree\nfour\nfive")}, "one   four\ntwo   five\nthree \n"},
      // 5 lines in 4 columns of 2 rows leave one empty: 3 columns are used.
      {"%-#20.4s", {str("a\nb\nc\nd\ne")}, "a    c    e\nb    d    "},
      {">%#6.2s\n", {str("a\nb\nc")}, ">  a  c\n   b\n"},
      {"%#10.0s", {str("a\nb")}, "         a\n         b"},
      // A table and a column side by side.
      {"%-#6.2s|%-=3s", {str("a\nb\nc\nd"), str("x y z")}, "a  c  |x y\nb  d   z"},
  };
  for (auto &c : cases) EXPECT_EQ(format(c.format, c.args), c.expected) << c.format;
}

// Formats that once could loop, divide by zero or overrun: each must come back with text
// or an error text of at most the output area, and release what it took.
TEST_F(Sprintf, HostileFormatsEndCleanly) {
  svalue words = arr({str("aa bb"), str("%^"), num(0)});
  std::vector<format_case> cases = {
      {"%", {}, ""},
      {"%", {num(1)}, ""},
      {"%@-=3s|%#1s\n%@=1O", {words, str(""), words}, ""},
      {"%-=1s", {str("%x%y%^%^%^ % %")}, ""},
      {"%-=1.1s%-=1.1s%-=1.1s\n", {str("a b c"), str(""), str("\n\n\n")}, ""},
      {"%#1.1s", {str("\n\n\n\n")}, ""},
      {"%#1.9999999s", {str("a\nb")}, ""},
      {"%-=2147483647.2147483647s", {str("x")}, ""},
      {"%@O", {arr({arr({}), words, real(-0.0f)})}, ""},
  };
  for (auto &c : cases) {
    std::string text = format(c.format, c.args);
    EXPECT_LE(text.size(), static_cast<size_t>(BUFF_SIZE)) << c.format;
  }
}

} // namespace
