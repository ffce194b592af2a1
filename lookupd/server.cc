// The server loop. Each pass waits up to 2 seconds for the listening socket and
// the open connections, queues one event per ready socket (the listening socket
// first, then the connections in slot order) and handles at most 100 events.
// Look-ups run here, synchronously: while the resolver works, everyone waits.
// Messages of the running loop go through report.h, which counts repeats.
#include "server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_queue.h"
#include "report.h"
#include "request.h"
#include "resolve.h"

constexpr int MAX_CONNS = 4;
constexpr int EVENTS_PER_PASS = 100;
constexpr int WAIT_MS = 2000;
// A connection that has sent no request for this long gives its slot up to a
// newcomer when all slots are taken.
constexpr int64_t IDLE_LIMIT_MS = 10 * 1000;

// One connection slot.
struct connection {
  int fd;
  bool open;
  sockaddr_in peer;
  char peer_number[INET_ADDRSTRLEN];  // the peer's dotted number, for the operator's messages
  int64_t last_request;  // when it last sent a well-formed request (or connected), in ms
  request_buffer buf;
};

static connection conns[MAX_CONNS];
static int conn_count;
static int listen_fd = -1;
static const lookupd_options *options;
static event_queue events;

// Closes a descriptor that is not yet in a slot, however the handler returns.
struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int kept = fd;
    fd = -1;
    return kept;
  }
};

static int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  report_line(line, nullptr, now_ms());
}

// A system-error line: the step, then the system's text for errno.
static void say_error(const char *step) { say("%s: %s\n", step, strerror(errno)); }

// Reports a write to a closed socket or pipe. When the error stream itself is the broken
// pipe (its reader has gone), writing the report raises SIGPIPE again, and that signal,
// held pending while this handler runs, would arrive the moment it returns: lookupd
// would do nothing else for ever. Setting the action to "ignore" discards a pending
// signal, so the handler does that for a moment after its write.
static void sigpipe_handler(int) {
  static const char message[] = "SIGPIPE received.\n";
  int saved_errno = errno;
  if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    // nothing more can be done from a signal handler
  }
  struct sigaction ignore{}, handler{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &handler);
  sigaction(SIGPIPE, &handler, nullptr);
  errno = saved_errno;
}

int init_conn_sock(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("init_conn_sock: socket");
    exit(1);
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
    perror("init_conn_sock: setsockopt");
    exit(2);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(uint16_t(port));
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
    perror("init_conn_sock: bind");
    exit(3);
  }
  socklen_t length = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) < 0) {
    perror("init_conn_sock: getsockname");
    exit(4);
  }
  struct sigaction action{};
  action.sa_handler = sigpipe_handler;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) < 0) {
    perror("init_conn_sock: signal SIGPIPE");
    exit(5);
  }
  // The longest queue the system allows: while a look-up blocks the loop, clients wait
  // in the queue instead of having their attempts dropped.
  if (listen(fd, SOMAXCONN) < 0) {
    perror("init_conn_sock: listen");
    exit(10);
  }
  return fd;
}

static void terminate(int index) {
  if (index < 0 || index >= MAX_CONNS) {
    say("terminate: conn_index %d out of range.\n", index);
    return;
  }
  connection &conn = conns[index];
  if (!conn.open) {
    say("terminate: connection %d already closed.\n", index);
    return;
  }
  // On this system the descriptor is released even when close reports an error,
  // so the slot is freed either way.
  if (close(conn.fd) < 0) say_error("terminate: close");
  conn.fd = -1;
  conn.open = false;
  --conn_count;
}

// Frees the slot whose connection has gone longest without a request, if that is
// longer than the idle limit. Strangers that connect and sit still thus cannot
// keep the driver (or anyone) out for good.
static bool evict_idle_connection() {
  int oldest = -1;
  for (int i = 0; i < MAX_CONNS; ++i) {
    if (conns[i].open && (oldest < 0 || conns[i].last_request < conns[oldest].last_request)) {
      oldest = i;
    }
  }
  if (oldest < 0 || now_ms() - conns[oldest].last_request < IDLE_LIMIT_MS) return false;
  say("new_conn_handler: dropping idle connection %d from %s.\n", oldest,
      conns[oldest].peer_number);
  terminate(oldest);
  return true;
}

static void new_conn_handler() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    // The peer may have given up between the wait and the accept.
    if (errno != EAGAIN && errno != EWOULDBLOCK) say_error("new_conn_handler: accept");
    return;
  }
  fd_guard guard{fd};
  if (!peer_allowed(*options, peer.sin_addr.s_addr)) {
    char number[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, number, sizeof number);
    say("new_conn_handler: refused connection from %s.\n", number);
    return;
  }
  if (conn_count == MAX_CONNS && !evict_idle_connection()) {
    say("new_conn_handler: no available connection slots.\n");
    static const char message[] = "no available slots -- closing connection.\n";
    if (send(fd, message, sizeof message - 1, MSG_DONTWAIT) < 0) {
      // the peer is being closed anyway
    }
    if (close(guard.release()) < 0) say_error("new_conn_handler: close");
    return;
  }
  int index = 0;
  while (index < MAX_CONNS && conns[index].open) ++index;
  if (index == MAX_CONNS) {
    say("new_conn_handler: sanity check failed!\n");
    return;
  }
  // The peer is recorded by its number: a reverse look-up here would block every
  // client for as long as the resolver takes, for a name only the log would show.
  connection &conn = conns[index];
  conn.fd = guard.release();
  conn.open = true;
  conn.peer = peer;
  inet_ntop(AF_INET, &peer.sin_addr, conn.peer_number, sizeof conn.peer_number);
  conn.last_request = now_ms();
  conn.buf.held = 0;
  ++conn_count;
  say("new_conn_handler: connection %d from %s.\n", index, conn.peer_number);
}

// What the parser's callbacks need to know about the connection being parsed.
struct parse_context {
  int index;
  bool closing;  // a reply could not be sent: the slot is closed after parsing
};

static bool serve_request(void *ctx, int32_t kind, const char *text) {
  auto *pc = static_cast<parse_context *>(ctx);
  connection &conn = conns[pc->index];
  // Only a request that asks something keeps the slot: junk must not hold it for ever.
  if (is_well_formed_request(kind, text)) conn.last_request = now_ms();
  char reply[REPLY_SIZE];
  if (answer_request(kind, text, reply) == LOOKUP_NO_REPLY) return true;
  size_t length = strlen(reply);
  // Never wait on a client that does not read its replies: a reply that does not
  // fit in the socket at once ends the connection rather than stalling everyone.
  ssize_t sent = send(conn.fd, reply, length, MSG_DONTWAIT);
  if (sent == ssize_t(length)) return true;
  if (sent < 0) {
    say_error("conn_data_handler: write");
  } else {
    say("conn_data_handler: reply cut short on connection %d.\n", pc->index);
  }
  pc->closing = true;
  return false;
}

static void report_to_operator(void *, const char *format, const char *line) {
  report_line(line, format, now_ms());
}

static void conn_data_handler(int fd) {
  int index = 0;
  while (index < MAX_CONNS && !(conns[index].open && conns[index].fd == fd)) ++index;
  if (index == MAX_CONNS) {
    say("conn_data_handler: invalid fd.\n");
    return;
  }
  connection &conn = conns[index];
  // The parser leaves room for at least one more byte, so a read of 0 bytes means
  // the peer has closed, never a full buffer.
  ssize_t got = recv(fd, conn.buf.data + conn.buf.held, REQ_BUFFER_SIZE - conn.buf.held,
                     MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    say_error("conn_data_handler: read");
    terminate(index);
    return;
  }
  if (got == 0) {
    say("conn_data_handler: connection %d closed by peer.\n", index);
    terminate(index);
    return;
  }
  conn.buf.held += size_t(got);
  parse_context pc{index, false};
  parse_requests(conn.buf, request_sink{&pc, serve_request, report_to_operator});
  if (pc.closing) terminate(index);
}

static void handle_top_event() {
  const event &ev = *events.head;
  switch (ev.kind) {
    case EVENT_NEW_CONN:
      new_conn_handler();
      break;
    case EVENT_CONN_DATA:
      conn_data_handler(ev.fd);
      break;
    default:
      say("handle_top_event: unknown event type %d\n", ev.kind);
  }
}

// Waits for readiness and queues the events it finds. poll rather than select:
// descriptors beyond select's fixed set size cannot overflow anything.
static void wait_for_events() {
  pollfd fds[1 + MAX_CONNS];
  nfds_t count = 0;
  fds[count++] = pollfd{listen_fd, POLLIN, 0};
  for (const connection &conn : conns) {
    if (conn.open) fds[count++] = pollfd{conn.fd, POLLIN, 0};
  }
  int ready = poll(fds, count, WAIT_MS);
  if (ready < 0) {
    // The message keeps the name of the wait that operators' logs know.
    if (errno != EINTR) say_error("sigio_handler: select");
    return;
  }
  if (fds[0].revents) enqueue_event(events, EVENT_NEW_CONN, listen_fd);
  for (nfds_t i = 1; i < count; ++i) {
    if (fds[i].revents) enqueue_event(events, EVENT_CONN_DATA, fds[i].fd);
  }
}

void run_lookupd(int fd, const lookupd_options &opts) {
  listen_fd = fd;
  options = &opts;
  for (;;) {
    wait_for_events();
    for (int handled = 0; events.head && handled < EVENTS_PER_PASS; ++handled) {
      handle_top_event();
      dequeue_top_event(events);
    }
    flush_reports(now_ms());
  }
}
