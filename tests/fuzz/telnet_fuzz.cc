// libFuzzer target for the telnet decoder and the input buffer of a connection. The first
// input byte picks single-character mode and caps the size of the reads; the rest is the
// stream, received the way the read step receives it (never more than input_room allows)
// with the commands taken out between reads. It stops on a buffer position out of range,
// a command longer than the buffer, a receive size of 0 with no command to deliver, and
// (through the sanitizers) any access outside the record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/comm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  auto ip = std::make_unique<interactive>();
  ip->single_char = data[0] & 1;
  size_t cap = data[0] / 2 + 1;
  std::string replies;
  for (size_t pos = 1; pos < size;) {
    int room = input_room(ip.get());
    if (room == 0 && !input_has_command(ip.get())) abort();
    if (room > 0) {
      size_t n = std::min({static_cast<size_t>(room), cap, size - pos});
      int done = 0;
      while (done < static_cast<int>(n)) {
        int used = 0;
        telnet_decode(ip.get(), data + pos + done, static_cast<int>(n) - done, &used, &replies);
        if (used <= 0) abort();
        done += used;
      }
      pos += n;
    }
    if (ip->text_end < 0 || ip->text_end >= MAX_TEXT || ip->text_start > ip->text_end) abort();
    if (ip->sb_pos > SB_SIZE) abort();
    while (input_has_command(ip.get())) {
      const char *command = first_cmd_in_buf(ip.get());
      if (!command) break;
      if (std::char_traits<char>::length(command) >= static_cast<size_t>(MAX_TEXT)) abort();
    }
    replies.clear();
  }
  return 0;
}
