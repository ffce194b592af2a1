// User connections: the user port, the telnet stream, command lines and output.
//
// Each connection is an `interactive` record held in one of the slots of `all_users`
// ("maximum users", 50 unless configured) and bound to one object (ob->interactive points
// back). Bytes a user sends are telnet-decoded into the record's input buffer, where
// complete lines end in NUL; the backend takes one line per user in turn through
// process_user_command. Output goes through a 4096-byte ring that only holds what the
// socket does not take at once.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "values/svalue.h"

struct object;
struct sentence;
struct pollfd;
struct sockaddr_in;
struct stream_state;
struct telnet_options;

constexpr int DEFAULT_MAX_USERS = 50;
constexpr int MAX_TEXT = 2048;         // input buffer of a connection
constexpr int MESSAGE_BUF_SIZE = 4096; // output ring of a connection
constexpr int SB_SIZE = 100;           // telnet suboption buffer

// Telnet bytes (decimal values of the protocol).
enum : unsigned char {
  TELNET_IAC = 255, TELNET_DONT = 254, TELNET_DO = 253, TELNET_WONT = 252, TELNET_WILL = 251,
  TELNET_SB = 250, TELNET_GA = 249, TELNET_AYT = 246, TELNET_AO = 245, TELNET_IP = 244,
  TELNET_BRK = 243, TELNET_DM = 242, TELNET_SE = 240,
  TELOPT_ECHO = 1, TELOPT_SGA = 3, TELOPT_TM = 6,
};

// The states of the telnet decoder; every connection starts in TS_DATA.
// TS_OPTION_SB and TS_OPTION_SB_IAC collect a suboption of an option the driver handles
// itself (net/telnet_options.h).
enum telnet_state {
  TS_DATA, TS_IAC, TS_WILL, TS_WONT, TS_DO, TS_DONT, TS_SB, TS_OPTION_SB, TS_OPTION_SB_IAC,
};

// One per connection; the object it is bound to points back at it (ob->interactive).
struct interactive {
  object *ob;
  sentence *input_to;           // pending input_to/get_char (holds a reference to its ob)
  int fd;
  uint32_t addr;                // peer IPv4 address, network order
  uint16_t port;                // peer port, host order
  const char *prompt;           // not owned: static text; "> " at connect
  bool closing;                 // remove_interactive is running; exec refuses the record
  char text[MAX_TEXT];          // decoded input; complete lines end in NUL
  int text_end, text_start;     // text[text_start, text_end) is unconsumed; text[text_end] = NUL
  bool dropping_line;           // a line cut at the buffer's size: the rest of it is dropped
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
  bool net_dead;                // a write failed; removed at the next I/O pass
  bool out_of_band;             // the next write goes out as urgent data
  int state;                    // telnet_state
  int sb_pos;
  unsigned char sb_buf[SB_SIZE + 1];
  stream_state *stream;         // TLS or compression between the ring and the socket, or null
  telnet_options *options;      // client protocols the world uses here, or null
};

// num_user_slots slots (max_users from the moment the user port opens); a slot is null
// when free. A new connection takes the lowest free slot; the slots from
// user_slots_in_use up are all free, so that walks over the users stop there.
extern interactive **all_users;
extern int num_user_slots, user_slots_in_use;
extern int num_user, num_hidden, total_users;
extern int add_message_calls, inet_packets, inet_volume;

// The user port (and the TLS port, when configured). init_user_conn exits the process
// with a code of its own on failure.
void init_user_conn();
void ipc_remove();
// Takes an accepted connection into a free slot and lets the master's connect choose its
// object; `stream` (TLS) may be null. A connection past the last slot is told so and closed.
void new_user(int fd, const sockaddr_in &addr, stream_state *stream);

// The backend's I/O steps: the descriptor set to wait on (the user port, the users that
// may be read or written, the language sockets, the address server), then serving what
// is ready.
void make_selectmasks();
pollfd *poll_set();
int poll_set_size();
void process_io();
// Runs at most one user command; 0 when no user had one.
int process_user_command();
// Some user holds a command that has not run yet: the next wait must not block.
bool commands_pending();
// A TLS connection holds decrypted bytes that poll cannot report.
bool decrypted_input_waiting();
// The longest the next wait may take, at most `seconds` (handshakes run out of time).
int io_wait_limit(int seconds);

// Formats a message and sends it to the command giver's user; with no connected command
// giver the text goes to the error stream, preceded by "]".
void add_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vadd_message(const char *format, va_list args);
// Writes what the socket takes of the command giver's output; false on failure.
bool flush_message();

void remove_interactive(object *ob);
// ip still holds a slot and is not closing: world code that ran did not end it.
bool is_user_record(const interactive *ip);
// Bytes that go out unchanged (telnet commands and suboptions), never shown to a snooper.
void send_telnet_bytes(interactive *ip, const void *bytes, size_t n);
// Starts or ends compression of ip's output after everything queued so far.
void set_output_compression(interactive *ip, bool on);
int replace_interactive(object *new_ob, object *old_ob);
// Registers a pending input request (input_to, get_char); 0 when refused.
int set_call(object *ob, sentence *request, int flags, bool single);
void set_prompt(const char *text);
int new_set_snoop(object *me, object *target);
object *query_snoop(object *ob);
object *query_snooping(object *ob);
int query_idle(object *ob);
// The dotted peer address of ob (the command giver when null), or null.
const char *query_ip_number(object *ob);
const char *query_ip_name(object *ob);
const char *query_host_name();
void set_notify_fail_message(const char *text);
void notify_no_command();

// ---- The input path, without sockets (the unit tests drive these) ----

// What stopped telnet_decode before the end of its input.
enum telnet_event {
  TELNET_DONE,          // all bytes consumed
  TELNET_SUBOPTION,     // a suboption ended: sb_buf holds it, NUL-terminated at sb_pos
  TELNET_ABORT_OUTPUT,  // IAC AO: the caller sends IAC DM as urgent data
  TELNET_OPTION,        // telnet_option_event has work (an option handled by the driver)
};
// Decodes received bytes into ip's input buffer (appending at text_end, keeping the NUL
// after it) until they are used up or an event needs the caller; *used says how many were
// consumed. Replies owed to the peer (timing marks, "[Yes]") are appended to `replies`.
// Never writes past the buffer: bytes without room are dropped.
telnet_event telnet_decode(interactive *ip, const unsigned char *in, int n, int *used,
                           std::string *replies);
// How many bytes may be received so that decoding cannot overflow the input buffer; the
// unconsumed text is moved to the front first. 0 only when a partial line fills the
// buffer; that line is then delivered as a command (input_has_command says so).
int input_room(interactive *ip);
// The buffer yields a command: a complete line, text in single-character mode, or a
// partial line too long for the buffer.
bool input_has_command(const interactive *ip);
// Takes the next command out of the buffer, edited (backspace and DEL remove the previous
// character, bytes with the high bit set are dropped; with "8 bit input" they are kept and
// backspace removes a whole UTF-8 character); null when there is none. A partial
// line that fills the buffer is the command as it stands, and the decoder then drops the
// rest of that line, up to and including its line end.
const char *first_cmd_in_buf(interactive *ip);
