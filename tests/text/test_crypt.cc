// The password hash against the C library's crypt(3), so that password hashes written
// elsewhere keep verifying.
#include <gtest/gtest.h>

#include <crypt.h>

#include <cstring>

#include "text/crypt.h"

namespace {

std::string hash(const char *text, const char *salt) {
  char out[CRYPT_RESULT_LENGTH + 1];
  crypt_password(text, salt, out);
  return out;
}

// Every salt made of the 64 characters crypt(3) knows, against the system library itself.
TEST(Crypt, MatchesTheCLibrary) {
  const char *texts[] = {"", "x", "hello", "password", "exactly8", "longer than eight",
                         "\xe9t\xe9", "\x80\xff\x01 \x7f"};
  const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (const char *text : texts) {
    for (int i = 0; i < 64; i++) {
      char salt[3] = {alphabet[i], alphabet[(i * 7 + 3) % 64], '\0'};
      const char *expected = crypt(text, salt);
      ASSERT_NE(expected, nullptr);
      EXPECT_EQ(hash(text, salt), expected) << "text \"" << text << "\" salt " << salt;
    }
  }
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
