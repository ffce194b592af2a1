// libFuzzer target for lookupd's request parser. The first input byte picks the
// size of the reads, the rest is the stream, fed as a connection would feed it.
// It stops on a receive that would have no room, a text the parser should never
// have delivered, and (through the sanitizers) any read outside the buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "request.h"
#include "resolve.h"

static bool check_request(void *, int32_t kind, const char *text) {
  size_t length = strnlen(text, REQ_MAX_TEXT + 1);
  if ((kind != REQ_NAME_FOR_NUMBER && kind != REQ_NUMBER_FOR_NAME) || length == 0 ||
      length > REQ_MAX_TEXT) {
    abort();
  }
  is_host_name(text);  // the validator sees every text a client can send
  return true;
}

static void ignore_diagnostic(void *, const char *, const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = data[0] % REQ_BUFFER_SIZE + 1;
  request_buffer buf{};
  request_sink sink{nullptr, check_request, ignore_diagnostic};
  for (size_t pos = 1; pos < size;) {
    size_t room = REQ_BUFFER_SIZE - buf.held;
    if (room == 0) abort();
    size_t n = std::min({chunk, room, size - pos});
    memcpy(buf.data + buf.held, data + pos, n);
    buf.held += n;
    pos += n;
    parse_requests(buf, sink);
  }
  return 0;
}
