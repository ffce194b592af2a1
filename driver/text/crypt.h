// Password hashing: the traditional DES-based one-way function of Unix password files,
// and the system library's modern schemes for salts of the form "$id$...".
//
// The hash is 25 DES encryptions of a zero block under a key made of the password's first
// 8 characters, with a 12-bit salt that swaps pairs of bits in the DES expansion; the
// result is the two salt characters and 11 characters of 6 bits each. Hashes stored by
// other systems with this function verify here, and the other way round.
#pragma once

// The alphabet of the salt and of the encoded result, 6 bits a character.
constexpr const char *CRYPT_ALPHABET =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int CRYPT_RESULT_LENGTH = 13;

// Hashes `text` with the first two characters of `salt` into out (13 characters and a
// NUL). A missing salt character counts as "." but is copied as the character itself
// only when present ("." otherwise). A salt beginning with "_" is taken as an ordinary
// two-character salt: nothing here passes the eight further characters of the extended
// form, so its iteration count and 24-bit salt are never available.
void crypt_password(const char *text, const char *salt, char out[CRYPT_RESULT_LENGTH + 1]);

// The modern schemes: `setting` is a salt or a stored hash starting with "$" ("$y$..."
// yescrypt, "$2b$..." bcrypt, "$6$..." SHA-512 and the others the system library knows).
// A setting that is only the scheme's prefix ("$y$", "$2b$", "$6$") gets a fresh random
// salt of that scheme. Returns the hash as a heap string (xalloc), or null when the
// library refuses the setting.
char *crypt_modern(const char *text, const char *setting);
