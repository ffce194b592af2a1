// The save-file value text: the writer's exact form and size, and the reader on good,
// hand-made and broken text (never reading outside it, releasing what it built).
#include <cstring>
#include <string>

#include "values/container_fixture.h"
#include "world/save_object.h"

namespace {

using SaveText = ContainerTest;

std::string saved(const svalue *v) {
  int size = svalue_save_size(v);
  if (size < 0) return "<refused>";
  std::string text(static_cast<size_t>(size), '\0');
  char *end = save_svalue(v, text.data());
  // The size is exact: the text and its NUL fill it.
  EXPECT_EQ(end - text.data() + 1, size);
  text.resize(static_cast<size_t>(end - text.data()));
  return text;
}

// Restores the text (from a heap copy exactly its size, so that ASan sees any read past
// it) and gives the result code and the value saved again.
std::pair<int, std::string> restored(const std::string &text, svalue *keep = nullptr) {
  char *copy = static_cast<char *>(xalloc(text.size() ? text.size() : 1));
  memcpy(copy, text.data(), text.size());
  svalue v = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>("untouched")}};
  int code = restore_svalue(copy, text.size(), &v);
  xfree(copy);
  std::string again = v.type == T_STRING && v.subtype == STRING_CONSTANT ? "untouched" : saved(&v);
  if (keep)
    *keep = v;
  else
    free_svalue(&v);
  return {code, again};
}

// `levels` arrays, each holding the next, the innermost empty.
array *nest(int levels) {
  array *v = allocate_array(0);
  while (--levels > 0) v = array_of({arrv(v)});
  return v;
}

TEST_F(SaveText, WriterFormAndRoundTrip) {
  mapping *m = allocate_mapping(1);
  svalue key = cstr("k");
  svalue *slot = find_for_insert(m, &key, 0);
  *slot = arrv(array_of({num(1), num(2)}));
  svalue values[] = {
      num(5), num(-5), num(INT32_MIN), real(1.5f), real(-0.25f), cstr("x\"y\\z"), cstr("a\nb"),
      arrv(array_of({num(1), arrv(array_of({cstr("two")})), arrv(allocate_array(0))})),
      mapv(m), mapv(allocate_mapping(0)),
  };
  const char *texts[] = {
      "5", "-5", "-2147483648", "1.500000", "-0.250000", "\"x\\\"y\\\\z\"", "\"a\nb\"",
      "({1,({\"two\",}),({}),})", "([\"k\":({1,2,}),])", "([])",
  };
  for (size_t i = 0; i < std::size(values); i++) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(saved(&values[i]), texts[i]);
    // Save files carry newlines as carriage returns; the reader turns them back.
    std::string text = texts[i];
    for (char &c : text)
      if (c == '\n') c = '\r';
    svalue back;
    EXPECT_EQ(restored(text, &back), std::make_pair(0, std::string(texts[i])));
    // Restored numbers are plain values, never the null or undefined zero.
    if (back.type == T_NUMBER) {
      EXPECT_EQ(back.subtype, 0);
    }
    free_svalue(&back);
    free_svalue(&values[i]);
  }
}

TEST_F(SaveText, ValuesWithoutTextSaveEmptyAndReadAsZero) {
  object ob{};
  svalue v = {T_OBJECT, 0, {.ob = &ob}};
  EXPECT_EQ(saved(&v), "");
  EXPECT_EQ(restored(""), std::make_pair(0, std::string("0")));
  EXPECT_EQ(restored("({,})"), std::make_pair(0, std::string("({0,})")));
}

TEST_F(SaveText, ReaderOnHandMadeText) {
  struct {
    const char *text, *again;
  } cases[] = {
      {"  42xyz", "42"},
      {"+7", "7"},
      {"4294967295", "-1"}, // wraps like the language's integers
      {"2.", "2.000000"},
      {".", "0"},           // has a dot but is no float
      {"({-3,1.25,junk,,\"q\":})", "({-3,1.250000,0,0,\"q\",})"},
      {"([1:2,\"a\":([]),({}):\"b\\\\\",])", "([1:2,\"a\":([]),({}):\"b\\\\\",])"},
      {"\"unterminated", "\"unterminate\""},
      {"\"", "\"\""},
      {"\"\\", "\"\""},
      {"({1,})trailing", "({1,})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto [code, again] = restored(c.text);
    EXPECT_EQ(code, 0);
    if (std::string(c.again).rfind("([", 0) == 0)
      EXPECT_EQ(again.size(), strlen(c.again)); // mapping order is the table's
    else
      EXPECT_EQ(again, c.again);
  }
}

TEST_F(SaveText, BrokenTextIsRejectedAndLeavesTheDestination) {
  struct {
    std::string text;
    int code;
  } cases[] = {
      {"({", -1},
      {"({1,2", -1},
      {"({1,2,}", -1},
      {"({\"abc,})", -1},
      {"({\"a\\", -1},
      {"({\"a\"})", -1},      // a string must be followed by its separator
      {"({({1,}x,})", -1},
      {"({([1:2,])", -1},
      {"([", -2},
      {"([\"k\":1", -2},
      {"([1,])", -2},        // a key without a value
      {"([1:2:])", -2},
      {"([({}),])", -2},
      {std::string(200000, '('), 0}, // plain text: no bracket follows, a number
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    auto [code, again] = restored(c.text);
    EXPECT_EQ(code, c.code);
    if (code) {
      EXPECT_EQ(again, "untouched");
    }
  }
}

TEST_F(SaveText, NestingIsLimitedTheSameWayBothWays) {
  for (int levels : {1, 25, 26, 100}) {
    SCOPED_TRACE(levels);
    svalue v = arrv(nest(levels));
    std::string text = saved(&v);
    EXPECT_EQ(save_svalue_depth, levels <= 25 ? levels : 26);
    std::string expected;
    for (int i = 0; i < levels; i++) expected += "({";
    expected += "})";
    for (int i = 1; i < levels; i++) expected += ",})";
    if (levels <= 25) {
      EXPECT_EQ(text, expected);
      EXPECT_EQ(restored(text).second, expected);
    } else {
      EXPECT_EQ(text, "<refused>");
      EXPECT_EQ(restored(expected).first, -1);
    }
    free_svalue(&v);
  }
  // Far deeper than the limit: rejected without deep recursion.
  std::string deep;
  for (int i = 0; i < 1000000; i++) deep += "([";
  EXPECT_EQ(restored(deep).first, -2);
}

TEST_F(SaveText, SharedContainersCannotBlowUpTheText) {
  // Each level holds the level below a thousand times: 1000^4 leaves of 1000 bytes.
  std::string big(1000, 'x');
  array *level = array_of({mstr(big.c_str())});
  for (int depth = 0; depth < 4; depth++) {
    array *wider = allocate_array(1000);
    for (uint32_t i = 0; i < wider->size; i++) {
      wider->item[i] = arrv(level);
      level->ref++;
    }
    free_vector(level);
    level = wider;
  }
  svalue v = arrv(level);
  EXPECT_EQ(svalue_save_size(&v), -1);
  free_svalue(&v);
}

TEST_F(SaveText, SizeLimitsRaiseAndReleaseWhatWasBuilt) {
  set_container_limits({.array = 3, .mapping = 2, .buffer = 1000});
  for (const char *text : {"({({1,2,3,4,}),\"s\",})", "({\"s\",([1:2,3:4,5:6,]),})", "([1:({1,2,3,4,}),])"}) {
    SCOPED_TRACE(text);
    svalue v = const0;
    EXPECT_THROW(restore_svalue(text, strlen(text), &v), vesk_error);
    EXPECT_EQ(v.type, T_NUMBER);
  }
}

} // namespace
