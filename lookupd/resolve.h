// Look-ups through the system resolver, and the reply lines that carry them back.
//
// A reply is one ASCII line: the request text, a space, the answer, LF. The driver
// keeps what it is told in its host-name cache, so nothing goes out that could
// read as another line or another name: a number is taken only in the strict
// dotted form, and a resolver's answer only when it is a well-formed host name.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest reply: a request text, a space, a host name (253 characters and a
// trailing dot), LF and the terminating NUL.
constexpr size_t REPLY_SIZE = 95 + 1 + 254 + 1 + 1;

enum lookup_result {
  LOOKUP_NO_REPLY,  // nothing is sent: the text cannot be answered on one line
  LOOKUP_FOUND,     // the reply carries the answer
  LOOKUP_FAILED,    // the reply carries "0"
};

// True for a host name in the form of RFC 1123: dot-separated labels of letters,
// digits and inner hyphens, each at most 63 long, at most 253 in all (a trailing
// dot allowed).
bool is_host_name(const char *text);

// True when `text` is something a request of `kind` can ask: a dotted number for
// REQ_NAME_FOR_NUMBER, a host name for REQ_NUMBER_FOR_NAME.
bool is_well_formed_request(int32_t kind, const char *text);

// Performs the look-up of request kind `kind` (REQ_NAME_FOR_NUMBER or
// REQ_NUMBER_FOR_NAME) for `text` and writes the reply line, NUL-terminated, into
// `reply` unless the result is LOOKUP_NO_REPLY.
lookup_result answer_request(int32_t kind, const char *text, char (&reply)[REPLY_SIZE]);
