// The request stream a client sends to lookupd, and its parser.
//
// Every word is a 32-bit integer in the byte order of the host (both ends run on
// the same machine). A frame is a length header followed by a request:
//
//   word 2 | word L (1..100) | word K (0 or 1) | text ... | NUL
//   \____ header, 8 bytes ___/ \________ request, L bytes ________/
//
// K = 0 asks for the host name of a dotted number, K = 1 for the number of a host
// name; L = 4 + strlen(text) + 1. Clients may leave the header out: a request is
// complete once its NUL has arrived. Anything else is resynchronised byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t REQ_NAME_FOR_NUMBER = 0;
constexpr int32_t REQ_NUMBER_FOR_NAME = 1;
constexpr int32_t REQ_LENGTH_HEADER = 2;

constexpr size_t REQ_HEADER_SIZE = 8;
constexpr int32_t REQ_MAX_LENGTH = 100;
// Longest text a request can carry: 100 bytes minus the kind word and the NUL.
constexpr size_t REQ_MAX_TEXT = REQ_MAX_LENGTH - 4 - 1;
// A connection's receive buffer holds one whole frame: header plus longest request.
constexpr size_t REQ_BUFFER_SIZE = REQ_HEADER_SIZE + REQ_MAX_LENGTH;

// Where the parser delivers what it finds. `request` gets each complete request
// in order (text NUL-terminated, at most REQ_MAX_TEXT characters) and returns
// false to stop parsing (the connection is going away). `diagnostic` gets each
// operator message, a whole line ending in a newline, with the format it was made
// from: lines of one format differ only in a value taken from the client's bytes.
struct request_sink {
  void *ctx;
  bool (*request)(void *ctx, int32_t kind, const char *text);
  void (*diagnostic)(void *ctx, const char *format, const char *line);
};

// The bytes a connection has received but not yet parsed.
struct request_buffer {
  unsigned char data[REQ_BUFFER_SIZE];
  size_t held;
};

// Parses the held bytes, delivering requests and diagnostics to `sink`, and keeps
// only the unparsed tail (an incomplete frame), moved to the front. Afterwards
// the buffer is never full: a full buffer always holds either a request or bytes
// that can be dropped, so the next receive always has room.
void parse_requests(request_buffer &buf, const request_sink &sink);
