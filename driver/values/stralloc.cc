// Shared strings.
//
// The table is a power-of-two array of bucket chains. A text lives in bucket
// name_hash(text) & mask, a hash of every character: file names and other texts that
// share a long beginning spread like any others. The table starts at the configured size
// and doubles whenever it holds more than two strings per bucket. Each chain keeps the
// most recently found block first. Texts longer than the maximum string length are cut
// *before* they are hashed and looked up, so that exactly one block exists for every
// stored text.
#include "values/stralloc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/config.h"
#include "core/malloc.h"
#include "core/output.h"
#include "core/rc.h"
#include "values/hash.h"

namespace {

struct string_block {
  string_block *next;
  uint32_t size; // header + characters + NUL: the statistics, and the text's length for look-ups
  uint16_t hash_low; // the low 16 bits of the text's hash: its bucket while there are few enough
  uint16_t ref; // STRING_PERMANENT: never changed again, never freed
  char *text() { return reinterpret_cast<char *>(this + 1); }
};
static_assert(sizeof(string_block) == 16);

string_block **base_table;
unsigned table_mask;

string_block *block_of(const char *text) {
  return reinterpret_cast<string_block *>(const_cast<char *>(text)) - 1;
}

// Length of the text as it is stored: cut to the maximum string length.
size_t stored_length(const char *text) { return strnlen(text, string_length_limit()); }

// The empty text hashes to 0, and so lives in bucket 0.
unsigned text_hash(const char *text, size_t len) { return len == 0 ? 0 : name_hash(text, len); }

int bucket_of(const char *text, size_t len) { return static_cast<int>(text_hash(text, len) & table_mask); }

// The bucket of a stored block, without hashing its text again while the table has no
// more buckets than its hash_low tells apart.
int bucket_of_block(string_block *b) {
  if (table_mask <= 0xffff) return b->hash_low & table_mask;
  return bucket_of(b->text(), b->size - sizeof(string_block) - 1);
}

void allocate_buckets(unsigned size) {
  table_mask = size - 1;
  base_table = static_cast<string_block **>(xalloc(size * sizeof(string_block *)));
  memset(base_table, 0, size * sizeof(string_block *));
  str_stats.overhead_bytes += static_cast<int64_t>(size) * sizeof(string_block *);
}

// Doubles the buckets. The blocks of old bucket i go to new bucket i or i + old size,
// in the order they had.
void grow_table() {
  unsigned old_size = table_mask + 1;
  string_block **old = base_table;
  allocate_buckets(2 * old_size);
  for (unsigned i = 0; i < old_size; i++) {
    string_block **tails[2] = {&base_table[i], &base_table[i + old_size]};
    for (string_block *b = old[i]; b; b = b->next) {
      unsigned to = static_cast<unsigned>(bucket_of_block(b));
      string_block **&tail = tails[to == i ? 0 : 1];
      *tail = b;
      tail = &b->next;
    }
    *tails[0] = *tails[1] = nullptr;
  }
  xfree(old);
  str_stats.overhead_bytes -= static_cast<int64_t>(old_size) * sizeof(string_block *);
}

// Chain look-up of the first len characters of text; a hit moves to the chain's head.
string_block *find_in_chain(int bucket, const char *text, size_t len) {
  str_stats.num_str_searches++;
  string_block *prev = nullptr;
  for (string_block *b = base_table[bucket]; b; prev = b, b = b->next) {
    str_stats.search_len++;
    // The block's size tells its length, so that only texts of this length are compared.
    if (b->size == sizeof(string_block) + len + 1 && memcmp(b->text(), text, len) == 0) {
      if (prev) {
        prev->next = b->next;
        b->next = base_table[bucket];
        base_table[bucket] = b;
      }
      return b;
    }
  }
  return nullptr;
}

void count_reference(string_block *b) {
  if (b->ref < STRING_PERMANENT) b->ref++;
  str_stats.allocd_strings++;
  str_stats.allocd_bytes += b->size;
}

} // namespace

string_stats str_stats;

unsigned string_table_buckets(int hash_table_size) {
  unsigned size = 1;
  while (size <= static_cast<unsigned>(hash_table_size)) size <<= 1;
  return size;
}

void init_strings() { allocate_buckets(string_table_buckets(get_config_int(CFG_HASH_TABLE_SIZE))); }

char *findstring(const char *text) {
  size_t len = stored_length(text);
  string_block *b = find_in_chain(bucket_of(text, len), text, len);
  return b ? b->text() : nullptr;
}

char *findstring(const char *text, size_t len, unsigned hash) {
  if (len == 0 || len > string_length_limit()) return findstring(text); // the empty text, or one stored cut
  string_block *b = find_in_chain(static_cast<int>(hash & table_mask), text, len);
  return b ? b->text() : nullptr;
}

char *make_shared_string(const char *text) { return make_shared_string(text, SIZE_MAX); }

char *make_shared_string(const char *text, size_t len) {
  len = strnlen(text, std::min(len, string_length_limit()));
  unsigned hash = text_hash(text, len);
  int bucket = static_cast<int>(hash & table_mask);
  string_block *b = find_in_chain(bucket, text, len);
  if (!b) {
    size_t size = sizeof(string_block) + len + 1;
    b = static_cast<string_block *>(xalloc(size));
    b->size = static_cast<uint32_t>(size);
    b->hash_low = static_cast<uint16_t>(hash);
    b->ref = 0;
    memcpy(b->text(), text, len);
    b->text()[len] = '\0';
    b->next = base_table[bucket];
    base_table[bucket] = b;
    str_stats.num_distinct++;
    str_stats.bytes_distinct += b->size;
    str_stats.overhead_bytes += sizeof(string_block);
    if (str_stats.num_distinct > 2 * (static_cast<int64_t>(table_mask) + 1)) grow_table();
  }
  count_reference(b);
  return b->text();
}

char *ref_string(char *shared) {
  count_reference(block_of(shared));
  return shared;
}

void free_string(char *shared) {
  string_block *b = block_of(shared);
  str_stats.allocd_strings--;
  str_stats.allocd_bytes -= b->size;
  if (b->ref == STRING_PERMANENT) return;
  if (--b->ref > 0) return;

  // Unlinked from its chain by identity: no text compared on the way.
  int bucket = bucket_of_block(b);
  str_stats.num_str_searches++;
  string_block **link = &base_table[bucket];
  for (; *link; link = &(*link)->next) {
    str_stats.search_len++;
    if (*link == b) break;
  }
  if (!*link) {
    size_t len = strlen(shared);
    const char *why = find_in_chain(bucket_of(shared, len), shared, len)
                          ? "free_string: string didn't hash to the same spot!"
                          : "free_string: not found in string table!";
    fprintf(stderr, "%s (\"%s\")\n", why, shared);
    fatal("%s", why);
  }
  *link = b->next;
  str_stats.num_distinct--;
  str_stats.bytes_distinct -= b->size;
  str_stats.overhead_bytes -= sizeof(string_block);
  xfree(b);
}

int add_string_status(int verbose) {
  if (verbose == 1) {
    user_message("Shared string hash table:\n");
    user_message("-------------------------\t Strings    Bytes\n");
  }
  if (verbose != -1)
    user_message("Strings malloced\t\t%8lld %8lld + %lld overhead\n",
                static_cast<long long>(str_stats.num_distinct),
                static_cast<long long>(str_stats.bytes_distinct),
                static_cast<long long>(str_stats.overhead_bytes));
  if (verbose == 1) {
    user_message("Total asked for\t\t\t%8lld %8lld\n",
                static_cast<long long>(str_stats.allocd_strings),
                static_cast<long long>(str_stats.allocd_bytes));
    long long required = str_stats.bytes_distinct + str_stats.overhead_bytes;
    long long percent = str_stats.allocd_bytes ? required * 100 / str_stats.allocd_bytes : 0;
    user_message("Space actually required/total string bytes %lld%%\n", percent);
    double average = str_stats.num_str_searches
                         ? static_cast<double>(str_stats.search_len) /
                               static_cast<double>(str_stats.num_str_searches)
                         : 0.0;
    user_message("Searches: %lld    Average search length: %6.3f\n",
                static_cast<long long>(str_stats.num_str_searches), average);
  }
  return static_cast<int>(str_stats.bytes_distinct + str_stats.overhead_bytes);
}

unsigned shared_string_refs(const char *shared) { return block_of(shared)->ref; }
int shared_string_bucket_count() { return static_cast<int>(table_mask + 1); }
int shared_string_bucket_of(const char *text) { return bucket_of(text, stored_length(text)); }
const char *shared_string_bucket_head(int bucket) {
  return base_table[bucket] ? base_table[bucket]->text() : nullptr;
}
