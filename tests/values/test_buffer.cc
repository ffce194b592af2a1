// Buffers: allocation, reads and writes at the edges, and the checksum.
#include <climits>
#include <cstring>
#include <string>

#include "container_fixture.h"
#include "core/malloc.h"
#include "values/crc32.h"
#include "values/mstring.h"

namespace {

using BufferTest = ContainerTest;

// The default limit of 1000 bounds buffers. -1 and 1001 raise, 0 gives the shared null_buf, and
// 1000 gives a zero-filled buffer.
TEST_F(BufferTest, Allocation) {
  struct {
    int n;
    const char *error;
  } cases[] = {{-1, "Illegal buffer size.\n"}, {1001, "Illegal buffer size.\n"}, {0, ""}, {1000, ""}};
  for (const auto &c : cases) {
    buffer *b = nullptr;
    EXPECT_EQ(error_message([&] { b = allocate_buffer(c.n); }), c.error) << c.n;
    if (!b) continue;
    EXPECT_EQ(b->size, static_cast<uint32_t>(c.n));
    if (c.n == 0) {
      EXPECT_EQ(b, &null_buf);
    }
    for (uint32_t i = 0; i < b->size; i++) ASSERT_EQ(b->item[i], 0) << i;
    free_buffer(b);
  }
}

// Each allocate_buffer(0) adds a reference to null_buf. The second loop releases all 70000 through
// the same record, and TearDown compares its count with the baseline.
TEST_F(BufferTest, EmptyBufferHoldsMoreThan65535References) {
  uint32_t before = null_buf.ref;
  for (int i = 0; i < 70000; i++) allocate_buffer(0);
  EXPECT_EQ(null_buf.ref, before + 70000);
  for (int i = 0; i < 70000; i++) free_buffer(&null_buf);
}

// A negative offset counts from the end: -4 with length 4 fills the last four bytes, but length 5
// would pass the end. A write is all or nothing, since each refused case leaves every byte zero.
// INT_MAX + 1 and 5 + INT_MAX would wrap in 32 bits, and both are refused.
TEST_F(BufferTest, WriteStaysInsideTheBuffer) {
  struct {
    int offset, length, result;
    const char *after; // the ten bytes, '.' for zero
  } cases[] = {
      {-4, 4, 1, "......wxyz"},
      {-4, 5, 0, ".........."},
      {0, 10, 1, "wxyzwxyzwx"},
      {1, 10, 0, ".........."},
      {10, 0, 1, ".........."},
      {-11, 1, 0, ".........."},
      {3, -1, 0, ".........."},
      // Sums that wrap around in 32 bits.
      {INT_MAX, 1, 0, ".........."},
      {5, INT_MAX, 0, ".........."},
  };
  const unsigned char data[] = "wxyzwxyzwx";
  for (const auto &c : cases) {
    buffer *b = allocate_buffer(10);
    EXPECT_EQ(write_buffer(b, c.offset, data, c.length), c.result) << c.offset << "+" << c.length;
    std::string bytes;
    for (uint32_t i = 0; i < b->size; i++) bytes += b->item[i] ? static_cast<char>(b->item[i]) : '.';
    EXPECT_EQ(bytes, c.after) << c.offset << "+" << c.length;
    free_buffer(b);
  }
}

// Length 0 reads up to the first zero byte or the end. A zero also stops a read inside the length,
// so 2+3 starts on the zero and gives "". A length past the end is cut, so 6+5 gives fg. Negative
// offsets count from the end. An offset outside the buffer, or a negative length, gives null.
TEST_F(BufferTest, ReadStopsAtTheEndAndAtTheFirstZero) {
  buffer *b = allocate_buffer(8);
  memcpy(b->item, "ab\0cdefg", 8);
  struct {
    int offset, length;
    const char *expected; // null: failure
  } cases[] = {
      {0, 0, "ab"},  {3, 2, "cd"},     {3, 0, "cdefg"}, {2, 3, ""},
      {-2, 0, "fg"}, {-3, 2, "ef"},    {6, 5, "fg"},    {3, INT_MAX, "cdefg"},
      {8, 1, nullptr}, {-9, 1, nullptr}, {0, -1, nullptr},
  };
  for (const auto &c : cases) {
    char *text = read_buffer(b, c.offset, c.length);
    if (c.expected)
      EXPECT_STREQ(text, c.expected) << c.offset << "+" << c.length;
    else
      EXPECT_EQ(text, nullptr) << c.offset << "+" << c.length;
    if (text) mstring_free(text);
  }
  free_buffer(b);
}

// compute_crc32 returns the bitwise complement of the standard value. Read as int32_t, abc's
// 0xCADBBE3D is -891568579. The length argument, not a zero byte, ends the input.
TEST_F(BufferTest, ChecksumIsTheComplementOfTheUsualCrc32) {
  struct {
    const char *text;
    uint32_t crc;
  } cases[] = {
      {"", 0xFFFFFFFFu},
      {"abc", 0xCADBBE3Du},
      {"123456789", ~0xCBF43926u}, // the published check value of CRC-32
      {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
  };
  for (const auto &c : cases)
    EXPECT_EQ(compute_crc32(reinterpret_cast<const unsigned char *>(c.text), strlen(c.text)), c.crc)
        << c.text;
  EXPECT_EQ(static_cast<int32_t>(compute_crc32(reinterpret_cast<const unsigned char *>("abc"), 3)),
            -891568579);
  const unsigned char with_zero[] = {'a', 0, 'b'};
  EXPECT_NE(compute_crc32(with_zero, 3), compute_crc32(with_zero, 1)) << "bytes after a zero count";
}

} // namespace
