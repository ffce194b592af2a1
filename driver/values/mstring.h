// Private strings: the heap texts of string values with the subtype STRING_MALLOC.
//
// A private text is counted: copying a value that holds one takes another reference to
// the same block instead of copying the characters, and a text is copied only when a
// value is about to change it in place while some other value still holds it
// (mstring_unshare). To programs every string value stays a value of its own.
//
// Layout: a header (reference count, block size) lies just ahead of the characters, and
// the text is handed out as a pointer to the characters, NUL-terminated, so that reading
// a private string is reading a C string.
#pragma once

#include <cstddef>
#include <cstdint>

struct mstring_header {
  uint32_t ref;
  uint32_t size; // bytes of the whole block, header included
};

inline mstring_header *mstring_head(const char *text) {
  return reinterpret_cast<mstring_header *>(const_cast<char *>(text)) - 1;
}

// A block for a text of `length` characters and its NUL, which the caller fills; count 1.
// A length above the maximum string length raises "String too long.\n".
char *new_mstring(uint64_t length);
// A counted copy of n characters of text (and a NUL after them).
char *mstring_copy_n(const char *text, size_t n);
// A counted copy of the text, cut to the maximum string length.
char *mstring_copy(const char *text);
// Takes over a plain heap text (from xalloc) and gives the same text as a counted block.
char *mstring_adopt(char *heap_text);

inline char *mstring_ref(char *text) {
  mstring_head(text)->ref++;
  return text;
}
void mstring_free(char *text);

// A text that only one value holds, with room for `length` characters: the block itself
// (grown or shrunk as needed) when it was not shared, else a new copy of its first
// `length` characters (or fewer, when the text is shorter) and the old one released.
char *mstring_resize(char *text, size_t length);
// The text, made the caller's alone, for a change in place.
char *mstring_unshare(char *text);

// Private strings alive and the bytes their blocks take (memory_info counts them).
struct mstring_counters {
  int64_t count, bytes;
};
extern mstring_counters mstring_stats;
