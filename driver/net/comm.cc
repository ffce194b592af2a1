// User connections.
//
// Input: process_io receives at most a third of the free input space (a line end grows
// to three bytes), decodes telnet into the record's buffer and marks the record when a
// command is ready; a record so marked is not read again until its commands have run, so
// one fast typist cannot fill memory or starve others. process_user_command takes one
// command from one user per call, stepping through the slots in turn.
//
// Output: add_message appends to the ring (CR before every LF) and pushes it to the
// socket at once. A failed write only sets net_dead; the connection is removed at the
// next I/O pass, so that code running now can still refer to it.
//
// Lifetime: a record is freed only by remove_interactive. Anything that runs world code
// (applies) may end in remove_interactive, so after such a call the code below re-reads
// the record through its object and never keeps a record pointer across it.
#include "core/config.h"
#include "net/comm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/backend.h"
#include "core/debug.h"
#include "core/host_io.h"
#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/addr_client.h"
#include "net/socket_efuns.h"
#include "net/stream.h"
#include "net/telnet_options.h"
#include "net/tls.h"
#include "text/ed.h"
#include "text/parse.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/actions.h"
#include "world/master.h"
#include "world/object.h"

// The slots: DEFAULT_MAX_USERS until the user port opens with the configured number.
static std::vector<interactive *> user_slots(DEFAULT_MAX_USERS);
interactive **all_users = user_slots.data();
int num_user_slots = DEFAULT_MAX_USERS;
int user_slots_in_use;
int num_user, num_hidden, total_users;
int add_message_calls, inet_packets, inet_volume;

namespace {

int new_user_fd = -1, tls_user_fd = -1;
int next_user_index = DEFAULT_MAX_USERS - 1; // users take turns, stepping downwards

// The wait's descriptor set, and where each user and the special sockets sit in it.
std::vector<pollfd> poll_fds;
std::vector<int> user_poll_index(DEFAULT_MAX_USERS);
int port_poll_index = -1, tls_port_poll_index = -1, lookupd_poll_index = -1;

// A partial line this long leaves no room for another read: it is delivered as it is and
// the rest of the typed line is dropped, so that no tail of a long text (a paste, a
// message quoted from someone else) can run as a command of its own.
constexpr int LONGEST_PARTIAL_LINE = MAX_TEXT - 3;

bool has_connection(const object *ob) { return is_live(ob) && ob->interactive; }

// The record of a connected, usable object, or null.
interactive *usable(object *ob) {
  if (!has_connection(ob)) return nullptr;
  interactive *ip = ob->interactive;
  return ip->closing || ip->net_dead ? nullptr : ip;
}


// Reports a write to a closed socket or pipe. When the error stream itself is the broken
// pipe (its reader has gone), writing the report raises SIGPIPE again, and that signal,
// held pending while this handler runs, would arrive the moment it returns: the driver
// would do nothing else for ever. Setting the action to "ignore" discards a pending
// signal, so the handler does that for a moment after its write.
void sigpipe_handler(int) {
  static const char text[] = "SIGPIPE received.\n";
  int saved_errno = errno;
  ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  struct sigaction ignore{}, handler{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &handler);
  sigaction(SIGPIPE, &handler, nullptr);
  errno = saved_errno;
}

// ---- Output ----

// Writes what the socket takes of ip's ring; false (and net_dead) when the write fails.
// `whole`: a stream takes the whole ring, whatever it holds already.
bool flush_interactive(interactive *ip, bool whole = false) {
  while (ip->message_length > 0) {
    int run = ip->message_producer > ip->message_consumer ? ip->message_producer - ip->message_consumer
                                                         : MESSAGE_BUF_SIZE - ip->message_consumer;
    if (run > ip->message_length) run = ip->message_length;
    const char *from = ip->message_buf + ip->message_consumer;
    // Urgent data cannot pass through an encrypted or compressed stream: it goes in order.
    ssize_t n = ip->stream ? stream_send(ip, from, static_cast<size_t>(run), whole)
                           : send(ip->fd, from, static_cast<size_t>(run), ip->out_of_band ? MSG_OOB : 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true; // the rest waits for POLLOUT
      if (errno == EINTR) continue;
      system_error("flush_message: write");
      ip->net_dead = true;
      return false;
    }
    ip->message_consumer = (ip->message_consumer + static_cast<int>(n)) % MESSAGE_BUF_SIZE;
    ip->message_length -= static_cast<int>(n);
    ip->out_of_band = false;
    if (!ip->stream) { // a stream counts what reaches the socket itself
      inet_packets++;
      inet_volume += static_cast<int>(n);
    }
  }
  ip->message_producer = ip->message_consumer = 0;
  if (ip->stream && !stream_flush(ip)) {
    system_error("flush_message: write");
    ip->net_dead = true;
    return false;
  }
  return true;
}

// Appends one byte to the ring, flushing a full ring first; false when the byte had to be
// dropped (the flush failed, or the socket took nothing).
bool ring_put(interactive *ip, char c, int limit, bool *broken) {
  if (ip->message_length >= limit) {
    if (!flush_interactive(ip)) {
      *broken = true;
      return false;
    }
    if (ip->message_length >= limit) return false;
  }
  ip->message_buf[ip->message_producer] = c;
  ip->message_producer = (ip->message_producer + 1) % MESSAGE_BUF_SIZE;
  ip->message_length++;
  return true;
}

// Telnet commands and other bytes that go out unchanged and are never shown to a snooper
// (a negotiation forwarded to the snooper would switch the snooper's own terminal).
// Urgent bytes on a stream go in order with the rest.
void send_raw(interactive *ip, const void *bytes, size_t n, bool urgent = false) {
  if (ip->closing || ip->net_dead) return;
  bool broken = false;
  const char *p = static_cast<const char *>(bytes);
  if (urgent) {
    // Urgent data must start a write of its own.
    if (!flush_interactive(ip)) return;
    ip->out_of_band = true;
  }
  for (size_t i = 0; i < n; i++)
    if (!ring_put(ip, p[i], MESSAGE_BUF_SIZE, &broken)) break;
  flush_interactive(ip);
}

void send_telnet(interactive *ip, unsigned char command, unsigned char option) {
  const unsigned char bytes[3] = {TELNET_IAC, command, option};
  send_raw(ip, bytes, 3);
}

// A shadow of ob with catch_tell takes the message instead of the user.
bool shadow_catch_message(object *ob, const char *text) {
  while (ob->shadowed && ob->shadowed != current_object) {
    ob = ob->shadowed;
    if (function_exists("catch_tell", ob)) {
      push_constant_string(text);
      apply("catch_tell", ob, 1);
      return true;
    }
  }
  return false;
}

// ---- Input ----

void store_byte(interactive *ip, unsigned char c) {
  if (ip->text_end >= MAX_TEXT - 1) return; // the read size keeps this from happening
  ip->text[ip->text_end++] = static_cast<char>(c);
}

// The text a snooper sees for decoded input: line ends as "\n", NULs never.
std::string snooped_text(const char *from, const char *to) {
  std::string out;
  for (const char *p = from; p < to; p++) {
    if (*p == '\0') {
      out += '\n';
    } else if (p + 2 < to && p[0] == ' ' && p[1] == '\b' && p[2] == '\0') {
      p++; // the space and backspace a line end was stored as
    } else {
      out += *p;
    }
  }
  return out;
}

void new_user_handler(int listen_fd);
void get_user_data(interactive *ip);

} // namespace

// ---- The user port ----

namespace {

// A socket bound to port on every address; each failing step exits with its own code.
int bound_socket(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    system_error("init_user_conn: socket");
    exit(1);
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    system_error("init_user_conn: setsockopt");
    exit(2);
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
    system_error("init_user_conn: bind");
    exit(3);
  }
  socklen_t len = sizeof sin;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) < 0) {
    system_error("init_user_conn: getsockname");
    exit(4);
  }
  return fd;
}

void start_listening(int fd) {
  // Non-blocking, so that a connection that vanishes between poll and accept costs nothing.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The longest queue the system allows: under a flood of connections, players wait in
  // the queue for the next pass of the loop instead of having their attempts dropped.
  if (listen(fd, SOMAXCONN) < 0) {
    system_error("init_user_conn: listen");
    exit(10);
  }
}

// Every slot needs a descriptor, and so may a handshake: the soft limit is raised as far
// as the hard one allows when the configured users would not fit.
void make_user_slots() {
  user_slots.assign(static_cast<size_t>(max_users), nullptr);
  all_users = user_slots.data();
  num_user_slots = max_users;
  user_poll_index.assign(static_cast<size_t>(max_users), -1);
  next_user_index = num_user_slots - 1;
  rlimit files{};
  rlim_t needed = static_cast<rlim_t>(max_users) * (tls_port ? 2 : 1) + 64;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < needed) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY || files.rlim_max > needed ? needed : files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

} // namespace

void init_user_conn() {
  make_user_slots();
  new_user_fd = bound_socket(port_number);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = sigpipe_handler;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) < 0) {
    system_error("init_user_conn: signal SIGPIPE");
    exit(5);
  }
  start_listening(new_user_fd);
  if (tls_port) {
    tls_user_fd = bound_socket(tls_port);
    start_listening(tls_user_fd);
  }
}

void ipc_remove() {
  if (new_user_fd < 0) return;
  if (close(new_user_fd) < 0) system_error("ipc_remove: close");
  new_user_fd = -1;
  if (tls_user_fd >= 0) close(tls_user_fd);
  tls_user_fd = -1;
  printf("closed new user port\n");
  fflush(stdout);
}

// ---- The wait ----

void make_selectmasks() {
  poll_fds.clear();
  port_poll_index = tls_port_poll_index = lookupd_poll_index = -1;
  if (new_user_fd >= 0) {
    port_poll_index = static_cast<int>(poll_fds.size());
    poll_fds.push_back({new_user_fd, POLLIN, 0});
  }
  if (tls_user_fd >= 0) {
    tls_port_poll_index = static_cast<int>(poll_fds.size());
    poll_fds.push_back({tls_user_fd, POLLIN, 0});
  }
  for (int i = 0; i < user_slots_in_use; i++) {
    user_poll_index[i] = -1;
    interactive *ip = all_users[i];
    if (!ip || ip->closing || ip->cmd_in_buf) continue;
    short events = POLLIN;
    if (ip->message_length > 0 || stream_output_waiting(ip->stream)) events |= POLLOUT;
    user_poll_index[i] = static_cast<int>(poll_fds.size());
    poll_fds.push_back({ip->fd, events, 0});
  }
  if (tls_user_fd >= 0) tls_poll_entries(poll_fds);
  add_socket_poll_fds(poll_fds);
  if (lookupd_socket() >= 0) {
    lookupd_poll_index = static_cast<int>(poll_fds.size());
    poll_fds.push_back({lookupd_socket(), POLLIN, 0});
  }
}

pollfd *poll_set() { return poll_fds.data(); }
int poll_set_size() { return static_cast<int>(poll_fds.size()); }

bool commands_pending() {
  for (int i = 0; i < user_slots_in_use; i++)
    if (all_users[i] && all_users[i]->cmd_in_buf) return true;
  return decrypted_input_waiting();
}

bool decrypted_input_waiting() {
  for (int i = 0; i < user_slots_in_use; i++) {
    interactive *ip = all_users[i];
    if (ip && !ip->closing && !ip->cmd_in_buf && stream_input_waiting(ip->stream)) return true;
  }
  return false;
}

int io_wait_limit(int seconds) {
  int deadline = tls_next_deadline();
  return deadline >= 0 && deadline < seconds ? deadline : seconds;
}

void process_io() {
  if (port_poll_index >= 0 && (poll_fds[static_cast<size_t>(port_poll_index)].revents & POLLIN))
    new_user_handler(new_user_fd);
  if (tls_port_poll_index >= 0 && (poll_fds[static_cast<size_t>(tls_port_poll_index)].revents & POLLIN))
    new_user_handler(tls_user_fd);
  for (int i = 0; i < user_slots_in_use; i++) {
    interactive *ip = all_users[i];
    if (!ip || ip->closing || ip->cmd_in_buf) continue;
    if (ip->net_dead) {
      remove_interactive(ip->ob);
      continue;
    }
    int k = user_poll_index[i];
    // A record that arrived in this pass (or moved slots) was not in the wait's set.
    if (k < 0 || poll_fds[static_cast<size_t>(k)].fd != ip->fd) continue;
    short revents = poll_fds[static_cast<size_t>(k)].revents;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) || stream_input_waiting(ip->stream)) get_user_data(ip);
    if (all_users[i] == ip && (revents & POLLOUT) && !ip->closing && !ip->net_dead) {
      object *saved = command_giver;
      command_giver = ip->ob;
      flush_message();
      command_giver = saved;
    }
  }
  if (tls_user_fd >= 0) tls_process(poll_fds);
  process_socket_io(poll_fds);
  if (lookupd_poll_index >= 0 && (poll_fds[static_cast<size_t>(lookupd_poll_index)].revents & (POLLIN | POLLHUP | POLLERR)))
    hname_handler();
}

// ---- Accepting a connection ----

namespace {

// Accepts a connection on the user port, or on the TLS port (whose clients become users
// once their handshake is done).
void new_user_handler(int listen_fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int fd = accept(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) system_error("new_user_handler: accept");
    return;
  }
  // An accepted socket does not inherit non-blocking mode; without TCP_NODELAY a reply and
  // the prompt after it wait for the peer's delayed acknowledgement.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (listen_fd == tls_user_fd)
    tls_accept(fd, addr);
  else
    new_user(fd, addr, nullptr);
}

} // namespace

void new_user(int fd, const sockaddr_in &addr, stream_state *stream) {
  int slot = 0;
  while (slot < num_user_slots && all_users[slot]) slot++;
  if (slot == num_user_slots) {
    static const char full[] = "No user slots available: closing connection...\r\n";
    if (stream) {
      interactive record{}; // only for the stream's write
      record.fd = fd;
      record.stream = stream;
      stream_send(&record, full, sizeof full - 1, true);
      free_stream(&record);
    } else {
      ssize_t ignored = send(fd, full, sizeof full - 1, MSG_NOSIGNAL);
      (void)ignored;
    }
    if (close(fd) < 0) system_error("new_user_handler: close");
    return;
  }
  assert_master_ob_loaded("[internal] new_user_handler()");
  auto *ip = static_cast<interactive *>(xalloc(sizeof(interactive)));
  memset(static_cast<void *>(ip), 0, sizeof(interactive));
  ip->stream = stream;
  ip->fd = fd;
  ip->addr = addr.sin_addr.s_addr;
  ip->port = ntohs(addr.sin_port);
  ip->prompt = "> ";
  ip->last_time = static_cast<int32_t>(current_time);
  ip->state = TS_DATA;
  // Bound to the master while it chooses the user's object.
  object *master = master_ob;
  ip->ob = master;
  master->interactive = ip;
  master->flags |= O_ONCE_INTERACTIVE;
  add_ref(master, "new_user");
  all_users[slot] = ip;
  user_poll_index[slot] = -1; // not in this pass's wait (its descriptor may be a reused one)
  if (slot >= user_slots_in_use) user_slots_in_use = slot + 1;
  num_user++;
  total_users++;
  command_giver = master;

  svalue *ret = safe_apply_master_ob("connect", 0);
  // The record may have gone meanwhile (connect destructed the master).
  if (all_users[slot] != ip) return;
  object *ob = ret && ret->type == T_OBJECT ? ret->u.ob : nullptr;
  if (ip->ob != master) {
    // connect gave the connection away itself (exec), references and all.
    ob = ip->ob;
    command_giver = ob;
    if (lookupd_socket() >= 0) query_addr_name(ob);
    logon(ob);
    return;
  }
  // An object that already has a connection (the master holding this one included)
  // cannot take a second one.
  if (!is_live(ob) || ob->interactive) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr.sin_addr, dotted, sizeof dotted);
    remove_interactive(master);
    fprintf(stderr, "Connection from %s aborted.\n", dotted);
    return;
  }
  if (ob->flags & O_HIDDEN) num_hidden++;
  ob->interactive = ip;
  ip->ob = ob;
  ob->flags |= O_ONCE_INTERACTIVE;
  ip->has_process_input = ip->has_write_prompt = true;
  master->flags &= static_cast<uint16_t>(~O_ONCE_INTERACTIVE);
  master->interactive = nullptr;
  free_object(master, "new_user");
  add_ref(ob, "new_user");
  command_giver = ob;
  offer_telnet_options(ip, false);
  if (lookupd_socket() >= 0) query_addr_name(ob);
  logon(ob);
}

// ---- Telnet ----

telnet_event telnet_decode(interactive *ip, const unsigned char *in, int n, int *used,
                           std::string *replies) {
  for (int i = 0; i < n; i++) {
    unsigned char c = in[i];
    switch (ip->state) {
    case TS_DATA:
      if (c == TELNET_IAC) {
        ip->state = TS_IAC;
      } else if (ip->dropping_line) {
        if (c == '\n') ip->dropping_line = false; // the cut line's end: the next line is whole
      } else if ((c == '\r' || c == '\n') && ip->single_char) {
        store_byte(ip, c);
      } else if (c == '\n') {
        // Space and backspace first, so that an empty line still yields an empty command
        // once the backspace is applied.
        if (ip->text_end + 3 < MAX_TEXT) {
          store_byte(ip, ' ');
          store_byte(ip, '\b');
          store_byte(ip, '\0');
        }
      } else if (c != '\r') {
        store_byte(ip, c);
      }
      break;
    case TS_IAC:
      ip->state = TS_DATA;
      switch (c) {
      case TELNET_SE:
        ip->sb_buf[ip->sb_pos] = '\0';
        *used = i + 1;
        ip->text[ip->text_end] = '\0';
        return TELNET_SUBOPTION;
      case TELNET_BRK:
        *replies += '\x1c';
        *replies += "\xff\xfb\x06";
        break;
      case TELNET_IP:
        *replies += '\x7f';
        *replies += "\xff\xfb\x06";
        break;
      case TELNET_AO:
        *used = i + 1;
        ip->text[ip->text_end] = '\0';
        return TELNET_ABORT_OUTPUT;
      case TELNET_AYT:
        *replies += "\r\n[Yes]\r\n";
        break;
      case TELNET_SB:
        ip->state = TS_SB;
        ip->sb_pos = 0;
        break;
      case TELNET_WILL:
        ip->state = TS_WILL;
        break;
      case TELNET_WONT:
        ip->state = TS_WONT;
        break;
      case TELNET_DO:
        ip->state = TS_DO;
        break;
      case TELNET_DONT:
        ip->state = TS_DONT;
        break;
      default:
        break; // dropped
      }
      break;
    case TS_WILL:
    case TS_WONT:
    case TS_DO:
    case TS_DONT: {
      static const unsigned char commands[] = {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT};
      unsigned char command = commands[ip->state - TS_WILL];
      ip->state = TS_DATA;
      if (command == TELNET_DO && c == TELOPT_TM) {
        *replies += "\xff\xfb\x06";
      } else if (ip->options && telnet_option_negotiate(ip, command, c, replies)) {
        *used = i + 1;
        ip->text[ip->text_end] = '\0';
        return TELNET_OPTION;
      }
      break;
    }
    case TS_SB:
      if (c == TELNET_IAC) {
        ip->state = TS_IAC;
      } else if (ip->sb_pos == 0 && ip->options && telnet_option_takes_suboption(ip, c)) {
        ip->state = TS_OPTION_SB;
      } else if (ip->sb_pos < SB_SIZE) {
        ip->sb_buf[ip->sb_pos++] = c ? c : 'I';
      }
      break;
    case TS_OPTION_SB:
      if (c == TELNET_IAC)
        ip->state = TS_OPTION_SB_IAC;
      else
        telnet_option_sb_byte(ip, c);
      break;
    case TS_OPTION_SB_IAC:
      ip->state = TS_OPTION_SB;
      if (c == TELNET_IAC) {
        telnet_option_sb_byte(ip, c);
      } else if (c == TELNET_SE) {
        ip->state = TS_DATA;
        if (telnet_option_sb_end(ip)) {
          *used = i + 1;
          ip->text[ip->text_end] = '\0';
          return TELNET_OPTION;
        }
      } else {
        ip->state = TS_DATA; // a broken suboption is dropped
      }
      break;
    }
  }
  *used = n;
  ip->text[ip->text_end] = '\0';
  return TELNET_DONE;
}

// ---- The input buffer ----

int input_room(interactive *ip) {
  if (ip->text_start >= ip->text_end) {
    ip->text_start = ip->text_end = 0;
  } else if (ip->text_start > 0) {
    int kept = ip->text_end - ip->text_start;
    memmove(ip->text, ip->text + ip->text_start, static_cast<size_t>(kept));
    ip->text_start = 0;
    ip->text_end = kept;
  }
  ip->text[ip->text_end] = '\0';
  return (MAX_TEXT - 1 - ip->text_end) / 3;
}

bool input_has_command(const interactive *ip) {
  int left = ip->text_end - ip->text_start;
  if (left <= 0) return false;
  if (ip->single_char) return true;
  if (memchr(ip->text + ip->text_start, '\0', static_cast<size_t>(left))) return true;
  return left >= LONGEST_PARTIAL_LINE;
}

const char *first_cmd_in_buf(interactive *ip) {
  static char command[MAX_TEXT];
  while (ip->text_start < ip->text_end && ip->text[ip->text_start] == '\0') ip->text_start++;
  if (ip->text_start >= ip->text_end) {
    ip->text_start = ip->text_end = 0;
    ip->text[0] = '\0';
    return nullptr;
  }
  char *from = ip->text + ip->text_start;
  char *stop = ip->text + ip->text_end;
  char *line_end = ip->single_char ? stop : static_cast<char *>(memchr(from, '\0', static_cast<size_t>(stop - from)));
  if (!line_end) {
    // A partial line waits at the front for the rest, unless it fills the buffer.
    if (stop - from < LONGEST_PARTIAL_LINE) {
      input_room(ip);
      return nullptr;
    }
    line_end = stop;
    ip->dropping_line = true;
  }
  int k = 0;
  for (const char *p = from; p < line_end && *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\b' || c == 127) {
      // With 8 bit input, continuation bytes (10xxxxxx) go with the character they end.
      while (k > 0 && eight_bit_input && (command[k - 1] & 0xC0) == 0x80) k--;
      if (k > 0) k--;
    } else if (!(c & 0x80) || eight_bit_input) {
      command[k++] = static_cast<char>(c);
    }
  }
  command[k] = '\0';
  ip->text_start = static_cast<int>(line_end - ip->text) + (line_end < stop ? 1 : 0);
  if (ip->text_start >= ip->text_end) {
    ip->text_start = ip->text_end = 0;
    ip->text[0] = '\0';
  }
  return command;
}

namespace {

// Runs telnet_suboption in the user's object; errors there are reported and contained,
// so that the rest of what the user sent is still decoded.
void call_telnet_suboption(interactive *ip) {
  object *saved = command_giver;
  command_giver = ip->ob;
  push_string(reinterpret_cast<const char *>(ip->sb_buf), STRING_MALLOC);
  safe_apply("telnet_suboption", ip->ob, 1);
  command_giver = saved;
  ip->sb_pos = 0;
}

void get_user_data(interactive *ip) {
  int room = input_room(ip);
  if (room == 0) {
    ip->cmd_in_buf = true; // the over-long line goes out as a command first
    return;
  }
  unsigned char buf[MAX_TEXT];
  ssize_t n;
  do {
    n = ip->stream ? stream_recv(ip, buf, static_cast<size_t>(room))
                   : recv(ip->fd, buf, static_cast<size_t>(room), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    fprintf(stderr, "get_user_data: read on fd %d\n", ip->fd);
    system_error("get_user_data: read");
    remove_interactive(ip->ob);
    return;
  }
  if (n == 0) {
    if (ip->closing) fprintf(stderr, "get_user_data: tried to read from closing fd.\n");
    remove_interactive(ip->ob);
    return;
  }
  int start = ip->text_end;
  int pos = 0;
  std::string replies;
  while (pos < n) {
    int used = 0;
    telnet_event event = telnet_decode(ip, buf + pos, static_cast<int>(n) - pos, &used, &replies);
    pos += used;
    if (!replies.empty()) {
      send_raw(ip, replies.data(), replies.size());
      replies.clear();
    }
    if (event == TELNET_ABORT_OUTPUT) {
      static const unsigned char dm[2] = {TELNET_IAC, TELNET_DM};
      send_raw(ip, dm, 2, true);
    } else if (event == TELNET_SUBOPTION) {
      call_telnet_suboption(ip);
      if (!is_user_record(ip)) return; // the apply ended the connection
    } else if (event == TELNET_OPTION) {
      telnet_option_event(ip);
      if (!is_user_record(ip)) return;
    }
  }
  // The snooper sees the decoded text; what is typed without echo stays private.
  if (ip->snoop_by && !ip->noecho && ip->text_end > start) {
    std::string text = snooped_text(ip->text + start, ip->text + ip->text_end);
    object *saved = command_giver;
    command_giver = ip->snoop_by->ob;
    add_message("%%%s", text.c_str());
    command_giver = saved;
  }
  if (input_has_command(ip)) ip->cmd_in_buf = true;
}

// ---- Commands ----

// Releases a pending input request with its object reference and carried arguments.
void release_input_request(interactive *ip) {
  if (sentence *s = ip->input_to) {
    ip->input_to = nullptr;
    object *owner = s->ob;
    free_sentence(s);
    if (owner) free_object(owner, "input_to");
  }
  if (ip->carryover) {
    free_some_svalues(ip->carryover, ip->num_carry);
    ip->carryover = nullptr;
    ip->num_carry = 0;
  }
}

// While it is set, the trace back shows the arguments and locals of this frame (the one
// running a no-echo input function) as "<hidden>".
struct hidden_frame_guard {
  const control_frame *saved;
  explicit hidden_frame_guard(bool hide) : saved(hidden_arguments_frame) {
    if (hide) hidden_arguments_frame = csp + 1;
  }
  ~hidden_frame_guard() { hidden_arguments_frame = saved; }
};

// Serves a pending input_to or get_char; false when there is none (or its object is
// gone), and the text is then an ordinary command.
bool call_function_interactive(interactive *ip, const char *text, bool private_input) {
  sentence *s = ip->input_to;
  if (!s) return false;
  ip->noesc = false;
  object *ob = s->ob;
  if (!is_live(ob)) {
    release_input_request(ip);
    return false;
  }
  std::string function = s->function;
  // The carried arguments move to the stack (the request gives them up), the request
  // and its reference go: the object is live, so the object list still holds it.
  svalue *carried = ip->carryover;
  int num_carry = ip->num_carry;
  ip->carryover = nullptr;
  ip->num_carry = 0;
  ip->input_to = nullptr;
  if (ip->single_char) {
    ip->single_char = false;
    send_telnet(ip, TELNET_WONT, TELOPT_SGA);
  }
  check_stack_room(1 + num_carry);
  push_constant_string(text);
  if (carried) {
    transfer_push_some_svalues(carried, num_carry);
    xfree(carried);
  }
  free_sentence(s);
  free_object(ob, "input_to");
  current_object = ob;
  hidden_frame_guard hide(private_input);
  apply(function.c_str(), ob, 1 + num_carry);
  return true;
}

void print_prompt(object *ob) {
  if (!command_giver) fatal("command_giver == 0.\n");
  interactive *ip = ob->interactive;
  if (!ip->input_to) {
    if (!ip->has_write_prompt || ip->ed_buffer) {
      add_message("%s", ip->prompt);
    } else if (!apply("write_prompt", ob, 0)) {
      if (has_connection(ob)) {
        ob->interactive->has_write_prompt = false;
        add_message("%s", ob->interactive->prompt);
      }
    }
  }
  if (has_connection(ob)) {
    const unsigned char ga[2] = {TELNET_IAC, TELNET_GA};
    send_raw(ob->interactive, ga, 2);
  }
}

} // namespace

int process_user_command() {
  interactive *ip = nullptr;
  const char *command = nullptr;
  // The turn walks down the slots in use and wraps round to the highest.
  if (user_slots_in_use == 0) return 0;
  if (next_user_index < 0 || next_user_index >= user_slots_in_use) next_user_index = user_slots_in_use - 1;
  for (int i = 0; i < user_slots_in_use; i++) {
    interactive *candidate = all_users[next_user_index];
    if (candidate && candidate->cmd_in_buf && !candidate->closing) {
      command = first_cmd_in_buf(candidate);
      if (command) {
        ip = candidate;
        break;
      }
      candidate->cmd_in_buf = false;
    }
    if (next_user_index-- == 0) next_user_index = user_slots_in_use - 1;
  }
  if (!ip) return 0;
  if (next_user_index-- == 0) next_user_index = user_slots_in_use - 1;
  ip->cmd_in_buf = input_has_command(ip);

  bool private_input = ip->noecho;
  if (ip->noecho) {
    send_telnet(ip, TELNET_WONT, TELOPT_ECHO);
    ip->noecho = false;
  }
  ip->last_time = static_cast<int32_t>(current_time);
  object *ob = ip->ob;
  object *saved_giver = command_giver;
  object *saved_current = current_object;
  command_giver = current_interactive = ob;
  if (ob->flags & O_DESTRUCTED) return 1;
  if (ip->default_err_message) {
    free_string(ip->default_err_message);
    ip->default_err_message = nullptr;
  }
  update_load_av();
  current_object = nullptr;

  // The command lives in a static buffer that the applies below may reuse.
  char buf[MAX_TEXT];
  snprintf(buf, sizeof buf, "%s", command);
  const char *line = buf;
  bool ordinary = true;
  if (buf[0] == '!' && (ip->ed_buffer || (ip->input_to && !ip->noesc))) {
    line = buf + 1; // escaped: the editor or the input request stays pending
  } else if (ip->ed_buffer) {
    ordinary = false;
    ed_cmd(buf);
  } else if (call_function_interactive(ip, buf, private_input)) {
    ordinary = false;
  }
  if (ordinary) {
    interactive *now = ob->interactive;
    if (now && now->has_process_input) {
      push_constant_string(line);
      svalue *ret = apply("process_input", ob, 1);
      if (ret && ret->type == T_STRING && ret->u.string[0]) {
        // At most 2047 bytes, one less after "!".
        size_t limit = line == buf ? MAX_TEXT - 1 : MAX_TEXT - 2;
        snprintf(buf, limit + 1, "%s", ret->u.string);
        line = buf;
      } else if (ob->interactive) {
        ob->interactive->has_process_input = false;
      }
    }
    if (!(ob->flags & O_DESTRUCTED)) parse_command(line, ob);
  }
  // exec may have moved the connection: the prompt goes to whoever holds it now.
  object *holder = has_connection(ob) ? ob : command_giver;
  if (has_connection(holder)) {
    command_giver = holder;
    print_prompt(holder);
  }
  command_giver = saved_giver;
  current_object = saved_current;
  return 1;
}

// ---- Output ----

void add_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vadd_message(format, args);
  va_end(args);
}

void vadd_message(const char *format, va_list args) {
  interactive *ip = usable(command_giver);
  if (!ip) {
    fputc(']', stderr);
    vfprintf(stderr, format, args);
    return;
  }
  char text[8192];
  vsnprintf(text, sizeof text, format, args);
  object *ob = command_giver;
  if (shadow_catch_message(ob, text)) return;
  ip = usable(ob); // the shadow's look-up may have run world code
  if (!ip) return;
  bool broken = false;
  for (const char *p = text; *p; p++) {
    if (*p == '\n' && !ring_put(ip, '\r', MESSAGE_BUF_SIZE - 1, &broken)) break;
    if (!ring_put(ip, *p, MESSAGE_BUF_SIZE, &broken)) break;
  }
  if (broken || !flush_interactive(ip)) fprintf(stderr, "Broken connection during add_message.\n");
  if (ip->snoop_by) {
    object *saved = command_giver;
    command_giver = ip->snoop_by->ob;
    add_message("%% %s", text);
    command_giver = saved;
  }
  add_message_calls++;
}

void send_telnet_bytes(interactive *ip, const void *bytes, size_t n) { send_raw(ip, bytes, n); }

void set_output_compression(interactive *ip, bool on) {
  if (!ip->stream) ip->stream = new_stream(nullptr);
  // Whatever the ring holds was written before the switch: it goes first, as it was.
  if (flush_interactive(ip, true)) stream_compress(ip, on);
}

bool flush_message() {
  if (!has_connection(command_giver) || command_giver->interactive->closing) {
    fprintf(stderr, "flush_message: invalid command_giver!\n");
    return false;
  }
  return flush_interactive(command_giver->interactive);
}

// ---- Ending and moving connections ----

// Records are allocated only when a connection is accepted, never while world code runs
// from the input path, so a record found in a slot is the same connection.
bool is_user_record(const interactive *ip) {
  for (int i = 0; i < user_slots_in_use; i++)
    if (all_users[i] == ip) return !ip->closing;
  return false;
}

static void stop_snoops(interactive *ip) {
  if (ip->snoop_by) {
    ip->snoop_by->snoop_on = nullptr;
    ip->snoop_by = nullptr;
  }
  if (ip->snoop_on) {
    ip->snoop_on->snoop_by = nullptr;
    ip->snoop_on = nullptr;
  }
}

void remove_interactive(object *ob) {
  interactive *ip = ob->interactive;
  if (!ip) return;
  if (ip->closing) {
    fprintf(stderr, "Double call to remove_interactive()\n");
    return;
  }
  ip->closing = true;
  safe_apply("net_dead", ob, 0);
  // exec refuses a closing record, so net_dead cannot have moved it.
  stop_snoops(ip);
  object *saved = command_giver;
  command_giver = ob;
  if (ip->ed_buffer) save_ed_buffer();
  free_stream(ip);
  free_telnet_options(ip);
  if (close(ip->fd) < 0) system_error("remove_interactive: close");
  if (ob->flags & O_HIDDEN) num_hidden--;
  num_user--;
  release_input_request(ip);
  if (ip->default_err_message) free_string(ip->default_err_message);
  int slot = 0;
  while (slot < user_slots_in_use && all_users[slot] != ip) slot++;
  if (slot == user_slots_in_use) {
    fprintf(stderr, "remove_interactive: could not find and remove user %s\n", ob->name);
    abort();
  }
  all_users[slot] = nullptr;
  while (user_slots_in_use > 0 && !all_users[user_slots_in_use - 1]) user_slots_in_use--;
  xfree(ip);
  total_users--;
  ob->interactive = nullptr;
  command_giver = saved;
  free_object(ob, "remove_interactive");
}

int replace_interactive(object *new_ob, object *old_ob) {
  if (new_ob->interactive || !is_live(new_ob)) error("Bad argument1 to exec()\n");
  if (!old_ob->interactive || old_ob->interactive->closing) error("Bad argument2 to exec()\n");
  bool new_hidden = new_ob->flags & O_HIDDEN, old_hidden = old_ob->flags & O_HIDDEN;
  if (new_hidden != old_hidden) num_hidden += new_hidden ? 1 : -1;
  interactive *ip = old_ob->interactive;
  new_ob->interactive = ip;
  old_ob->interactive = nullptr;
  ip->ob = new_ob;
  ip->has_write_prompt = ip->has_process_input = true;
  new_ob->flags |= O_ONCE_INTERACTIVE;
  old_ob->flags &= static_cast<uint16_t>(~O_ONCE_INTERACTIVE);
  add_ref(new_ob, "exec");
  if (command_giver == old_ob) command_giver = new_ob;
  free_object(old_ob, "exec");
  offer_telnet_options(ip, true);
  return 1;
}

// ---- Requests, prompts, snoops and queries ----

int set_call(object *ob, sentence *request, int flags, bool single) {
  if (!ob || !request || !has_connection(ob)) return 0;
  interactive *ip = ob->interactive;
  if (ip->input_to || ip->closing) return 0;
  ip->input_to = request;
  ip->noecho = flags & 1;
  ip->noesc = (flags & 2) || single;
  ip->single_char = single;
  if (ip->noecho) send_telnet(ip, TELNET_WILL, TELOPT_ECHO);
  if (single) send_telnet(ip, TELNET_WILL, TELOPT_SGA);
  return 1;
}

void set_prompt(const char *text) {
  if (has_connection(command_giver)) command_giver->interactive->prompt = text;
}

int new_set_snoop(object *me, object *target) {
  if (!is_live(me) || (target && !is_live(target))) return 0;
  if (!target) {
    if (!me->interactive) error("Could not find snooper to stop snoop on.\n");
    interactive *ip = me->interactive;
    if (ip->snoop_on) {
      ip->snoop_on->snoop_by = nullptr;
      ip->snoop_on = nullptr;
    }
    return 1;
  }
  interactive *mine = me->interactive, *theirs = target->interactive;
  if (!mine || !theirs || mine == theirs) return 0;
  // No loops: the target must not be watching me, directly or through others.
  for (interactive *s = mine->snoop_by; s; s = s->snoop_by)
    if (s == theirs) return 0;
  if (mine->snoop_on) {
    mine->snoop_on->snoop_by = nullptr;
    mine->snoop_on = nullptr;
  }
  if (theirs->snoop_by) theirs->snoop_by->snoop_on = nullptr;
  mine->snoop_on = theirs;
  theirs->snoop_by = mine;
  return 1;
}

object *query_snoop(object *ob) {
  if (!has_connection(ob) || !ob->interactive->snoop_by) return nullptr;
  return ob->interactive->snoop_by->ob;
}

object *query_snooping(object *ob) {
  if (!has_connection(ob) || !ob->interactive->snoop_on) return nullptr;
  return ob->interactive->snoop_on->ob;
}

int query_idle(object *ob) {
  if (!ob->interactive) error("query_idle() of non-interactive object.\n");
  return static_cast<int>(current_time) - ob->interactive->last_time;
}

const char *query_ip_number(object *ob) {
  if (!ob) ob = command_giver;
  if (!has_connection(ob)) return nullptr;
  static char dotted[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = ob->interactive->addr;
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  return dotted;
}

const char *query_ip_name(object *ob) {
  if (!ob) ob = command_giver;
  if (!has_connection(ob)) return nullptr;
  const char *name = query_cached_host_name(ob->interactive->addr);
  return name ? name : query_ip_number(ob);
}

const char *query_host_name() {
  static char name[40];
  if (gethostname(name, sizeof name) < 0) return nullptr;
  name[sizeof name - 1] = '\0';
  return name;
}

void set_notify_fail_message(const char *text) {
  if (!has_connection(command_giver)) return;
  interactive *ip = command_giver->interactive;
  char *copy = make_shared_string(text);
  if (ip->default_err_message) free_string(ip->default_err_message);
  ip->default_err_message = copy;
}

void notify_no_command() {
  if (!has_connection(command_giver)) return;
  interactive *ip = command_giver->interactive;
  if (ip->default_err_message) {
    // Taken out first: expanding and telling may raise, and the text must not stay behind.
    std::string text = ip->default_err_message;
    free_string(ip->default_err_message);
    ip->default_err_message = nullptr;
    if (char *expanded = process_string(text.c_str())) {
      text = expanded;
      mstring_free(expanded);
    }
    tell_object(command_giver, text.c_str());
  } else {
    add_message("%s\n", default_fail_message);
  }
}
