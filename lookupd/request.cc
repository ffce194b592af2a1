// The request parser. It works on whatever part of the stream has arrived: a frame
// may come in pieces, several frames may come in one read, and a stranger may send
// anything at all. Only a request whose NUL has arrived is ever looked up, so a
// text cut short by the network is never resolved as if it were whole.
#include "request.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Words are read with memcpy: a frame may start at any byte of the buffer.
static int32_t read_word(const unsigned char *p) {
  int32_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

static void report(const request_sink &sink, const char *format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink.diagnostic(sink.ctx, format, line);
}

// Parses from the front of data[0..n) and returns how many bytes are done with;
// the rest is an incomplete frame waiting for more bytes.
static size_t parse_front(const unsigned char *data, size_t n, const request_sink &sink) {
  size_t p = 0;
  int32_t announced = 0;  // the length in a valid header just before p, else 0
  while (n - p > 4) {
    size_t remain = n - p;
    int32_t word = read_word(data + p);
    int32_t length = announced;
    announced = 0;
    if (word == REQ_NAME_FOR_NUMBER || word == REQ_NUMBER_FOR_NAME) {
      const unsigned char *text = data + p + 4;
      if (text[0] == '\0') {
        // An announced empty request has nothing to look up and is passed over
        // whole; otherwise these are zeros, and resynchronising goes byte by byte
        // so that a request after them is found wherever it starts.
        p += length == 5 ? 5 : 1;
        continue;
      }
      // The NUL ends the request. The header's length is not needed to find the
      // end, nor trusted over the NUL when the two disagree.
      size_t avail = remain - 4;
      auto nul = static_cast<const unsigned char *>(
          memchr(text, 0, std::min(avail, REQ_MAX_TEXT + 1)));
      if (!nul) {
        if (avail <= REQ_MAX_TEXT) {  // the rest of the text has not arrived yet
          announced = length;
          break;
        }
        p += 1;  // no request is this long: not a request, resynchronise
        continue;
      }
      p += 4 + size_t(nul - text) + 1;
      if (!sink.request(sink.ctx, word, reinterpret_cast<const char *>(text))) return n;
    } else if (word == REQ_LENGTH_HEADER) {
      if (remain <= REQ_HEADER_SIZE) break;
      length = read_word(data + p + 4);
      p += REQ_HEADER_SIZE;
      if (length < 1 || length > REQ_MAX_LENGTH) {
        report(sink, "conn_data_handler: bad data length %d\n", int(length));
      } else {
        announced = length;
      }
    } else {
      report(sink, "conn_data_handler: unknown message type %08x\n", unsigned(word));
      p += 1;
    }
  }
  // A valid header whose request is unfinished stays for the next read, so that
  // what it announced is known when the request is parsed.
  return announced ? p - REQ_HEADER_SIZE : p;
}

void parse_requests(request_buffer &buf, const request_sink &sink) {
  size_t used = parse_front(buf.data, buf.held, sink);
  memmove(buf.data, buf.data + used, buf.held - used);
  buf.held -= used;
  // The parser leaves at most an unfinished frame (107 bytes), so this never
  // happens; it guards the promise that a receive always has room.
  if (buf.held == REQ_BUFFER_SIZE) {
    memmove(buf.data, buf.data + 1, --buf.held);
  }
}
