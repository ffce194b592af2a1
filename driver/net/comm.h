// User connections: the user port, the telnet stream, command lines and output.
#pragma once

#include <cstdint>

#include "values/svalue.h"

struct object;
struct sentence;

constexpr int MAX_USERS = 50;
constexpr int MAX_TEXT = 2048;         // input buffer of a connection
constexpr int MESSAGE_BUF_SIZE = 4096; // output ring of a connection
constexpr int SB_SIZE = 100;           // telnet suboption buffer

// One per connection; the object it is bound to points back at it (ob->interactive).
struct interactive {
  object *ob;
  sentence *input_to;           // pending input_to/get_char, or null
  int fd;
  uint32_t addr;                // peer IPv4 address, network order
  uint16_t port;                // peer port, host order
  const char *prompt;           // not owned; "> " at connect
  bool closing;
  char text[MAX_TEXT];          // decoded input; complete lines end in NUL
  int text_end, text_start;
  bool cmd_in_buf;
  interactive *snoop_on, *snoop_by;
  bool noecho, noesc;
  int32_t last_time;
  char *default_err_message;    // notify-fail text (shared string) or null
  struct ed_buffer *ed_buffer;  // line editor, or null
  char message_buf[MESSAGE_BUF_SIZE];
  int message_producer, message_consumer, message_length;
  bool has_process_input, has_write_prompt;
  bool single_char;
  svalue *carryover;            // extra arguments of the pending input_to
  int num_carry;
  bool net_dead;
  bool out_of_band;
  int state;                    // telnet decoder state
  int sb_pos;
  unsigned char sb_buf[SB_SIZE + 1];
};

extern interactive *all_users[MAX_USERS];
extern int num_user, num_hidden, total_users;
extern int add_message_calls, inet_packets, inet_volume;

// Formats a message and sends it to the command giver's user; with no connected command
// giver the text goes to the error stream, preceded by "]".
void add_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
