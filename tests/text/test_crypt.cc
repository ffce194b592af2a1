// The password hash against hashes made by the C library's crypt(3) on Linux, so that
// password files written elsewhere keep verifying.
#include <gtest/gtest.h>

#include <cstring>

#include "text/crypt.h"

namespace {

std::string hash(const char *text, const char *salt) {
  char out[CRYPT_RESULT_LENGTH + 1];
  crypt_password(text, salt, out);
  return out;
}

TEST(Crypt, MatchesTheCLibrary) {
  const struct {
    const char *text, *salt, *expected;
  } cases[] = {
      {"hello", "ab", "abl0JrMf6tlhw"},
      {"password", "xy", "xyAjYtmfRYx/."},
      {"abcdefghijk", "./", "./GLbXuBxqD4c"}, // only the first 8 characters count
      {"x", "zZ", "zZ7ZiWSxfqAtU"},
      {"test12345678", "Az", "AzvUpvJkMTqNE"},
      {"", "ab", "abmF1QH4PEr.E"},
      {"\xe9t\xe9", "Q9", "Q9zAVQABPxqXs"}, // the top bit of a character is dropped
  };
  for (const auto &c : cases) EXPECT_EQ(hash(c.text, c.salt), c.expected) << c.text;
}

TEST(Crypt, StoredHashVerifiesAndOnlyEightCharactersCount) {
  std::string stored = hash("swordfish", "Kq");
  EXPECT_EQ(hash("swordfish", stored.c_str()), stored);
  EXPECT_EQ(hash("swordfis-anything", "Kq"), stored);
  EXPECT_NE(hash("swordfiz", "Kq"), stored);
}

TEST(Crypt, ShortSaltCountsAsDots) {
  EXPECT_EQ(hash("hello", "").substr(2), hash("hello", "..").substr(2));
  EXPECT_EQ(hash("hello", "a"), "a." + hash("hello", "a.").substr(2));
  EXPECT_EQ(hash("hello", ""), hash("hello", ".."));
}

} // namespace
