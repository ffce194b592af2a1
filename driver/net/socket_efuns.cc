// Language sockets: the socket table, its operations and the serving of ready sockets.
//
// Reentrancy: a callback may close, release or acquire any socket and destruct any
// object. So every entry holds a reference to its owner and to the object a release
// offers it to; a callback is called through a `callback_call` that holds its own
// references to the owner and the function name; and each entry has a serial number that
// changes whenever it takes a new socket, so that code which called out can tell whether
// the entry still holds the socket it was serving.
#include "net/socket_efuns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/host_io.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/addr_client.h"
#include "net/comm.h"
#include "net/socket_err.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"
#include "world/save_object.h"

namespace {

enum socket_state { CLOSED = 0, UNBOUND = 1, BOUND = 2, LISTEN = 3, DATA_XFER = 4 };

enum : uint16_t {
  SF_RELEASED = 1, // a release is offering the socket to offered_to
  SF_BLOCKED = 2, // a connect or a pending write waits for the socket to become writable
  SF_HEADER = 4,  // MUD mode: the next bytes received belong to a length header
  SF_WAITING = 8, // a listener has a connection waiting: not polled until socket_accept
  SF_BINARY = 16, // STREAM and DATAGRAM data is delivered as buffers
};

// Bytes taken by one receive of STREAM or DATAGRAM data.
constexpr size_t READ_SIZE = 2047;
// A MUD-mode frame: a 4-byte length N in network order, then N bytes (the value's
// save-file text and its NUL).
constexpr uint32_t MUD_HEADER_SIZE = 4;

// One entry of the table. An entry is free when it is CLOSED; everything it holds is
// released when it closes, except `fd` (shown by dump_socket_status) and `serial`.
struct socket_entry {
  int fd;               // the system socket; the last one used when CLOSED, -1 if never
  uint16_t flags;
  int mode;             // MUD, STREAM or DATAGRAM (binary delivery is SF_BINARY)
  int state;
  uint32_t serial;      // changes whenever the entry takes a new socket
  sockaddr_in local;    // local address and port, set by bind (network order)
  sockaddr_in peer;     // the peer's, set by connect and accept
  char *name;           // the peer's host name (shared string), or null
  object *owner;        // holds a reference
  object *offered_to;   // the object a release offers the socket to (holds a reference)
  char *read_callback;  // function names in the owner (shared strings), or null
  char *write_callback;
  char *close_callback;
  // MUD-mode receiving: the header, then `expected` bytes into `frame` (one more is
  // allocated, for a NUL); `received` counts what has arrived of the part being received.
  unsigned char header[MUD_HEADER_SIZE];
  char *frame;
  uint32_t received, expected;
  // The pending write: `pending_left` bytes from pending + pending_from are still to go.
  char *pending;
  size_t pending_from, pending_left;
};

constexpr std::array<socket_entry, MAX_SOCKETS> never_used_table() {
  std::array<socket_entry, MAX_SOCKETS> table{};
  for (socket_entry &sock : table) sock.fd = -1;
  return table;
}
// Ready before anything runs: the master and preloaded objects may open sockets during
// start-up, before the backend loop begins.
std::array<socket_entry, MAX_SOCKETS> socket_table = never_used_table();

// Where each socket sits in the wait's descriptor set (-1: not in it), and its serial
// then.
int poll_index[MAX_SOCKETS];
uint32_t poll_serial[MAX_SOCKETS];

// The releases in progress, innermost first; socket_acquire marks the one it takes.
struct release_offer {
  int s;
  uint32_t serial;
  bool acquired;
  release_offer *outer;
};
release_offer *offers;


// The operations' lines on the standard output, pushed out at once.
__attribute__((format(printf, 1, 2))) void print_line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

std::string dotted(const sockaddr_in &sin) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  return text;
}

// Address text: a dotted IPv4 number, one blank and a decimal port.
bool parse_address(const char *text, sockaddr_in *sin) {
  const char *blank = strchr(text, ' ');
  if (!blank) return false;
  std::string host(text, blank);
  char *end;
  errno = 0;
  long port = strtol(blank + 1, &end, 10);
  if (end == blank + 1 || *end || errno || port < 0 || port > 65535) return false;
  *sin = {};
  if (inet_pton(AF_INET, host.c_str(), &sin->sin_addr) != 1) return false;
  sin->sin_family = AF_INET;
  sin->sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0;
}

bool writable_now(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

void close_fd(int fd) {
  // Not retried when interrupted: the descriptor is released all the same.
  if (close(fd) < 0 && errno != EINTR) system_error("socket_close: close");
}

char *shared_or_null(const char *name) { return name ? make_shared_string(name) : nullptr; }

void set_callback(char *&slot, const char *name) {
  if (slot) free_string(slot);
  slot = shared_or_null(name);
}

int free_entry() {
  for (int s = 0; s < MAX_SOCKETS; s++)
    if (socket_table[s].state == CLOSED) return s;
  return -1;
}

// Takes entry s for a new system socket owned by the current object.
socket_entry &open_entry(int s, int fd) {
  socket_entry &sock = socket_table[s];
  uint32_t serial = sock.serial + 1;
  sock = socket_entry{};
  sock.fd = fd;
  sock.serial = serial;
  sock.flags = SF_HEADER;
  sock.owner = current_object;
  add_ref(current_object, "socket");
  current_object->flags |= O_SOCKET_OWNER;
  return sock;
}

// Closes the system socket and releases everything the entry holds.
void close_socket(socket_entry &sock) {
  object *owner = sock.owner, *offered = sock.offered_to;
  close_fd(sock.fd);
  xfree(sock.frame);
  xfree(sock.pending);
  for (char *text : {sock.name, sock.read_callback, sock.write_callback, sock.close_callback})
    if (text) free_string(text);
  int fd = sock.fd;
  uint32_t serial = sock.serial;
  sock = socket_entry{};
  sock.fd = fd;
  sock.serial = serial;
  free_object(owner, "socket_close");
  if (offered) free_object(offered, "socket_release");
}

// A callback of an entry's owner, taken out of the entry with references of its own, so
// that the call is unaffected by whatever the callback does to the entry.
struct callback_call {
  object *owner;
  char *function;

  callback_call(const socket_entry &sock, char *socket_entry::*which)
      : owner(sock.owner), function(sock.*which) {
    if (owner) add_ref(owner, "socket callback");
    if (function) ref_string(function);
  }
  ~callback_call() {
    if (owner) free_object(owner, "socket callback");
    if (function) free_string(function);
  }
  callback_call(const callback_call &) = delete;
  callback_call &operator=(const callback_call &) = delete;

  // Calls the function with the num_arg values on top of the stack, as the owner's own
  // code with a budget of its own; errors are reported and contained.
  void run(int num_arg) {
    if (!function || !is_live(owner)) {
      pop_n_elems(num_arg);
      return;
    }
    object *saved = current_object;
    current_object = owner;
    new_evaluation_budget();
    safe_apply(function, owner, num_arg);
    current_object = saved;
  }
};

// The peer closed, a receive failed or the data cannot be taken: the socket is closed as
// its owner would close it, and the owner's close callback is told.
void read_failure(int s) {
  callback_call call(socket_table[s], &socket_entry::close_callback);
  close_socket(socket_table[s]);
  push_number(s);
  call.run(1);
}

// Asks the master's valid_socket about operation `what`, with the information array
// ({ socket number, owner, peer's dotted address, peer's port }); false denies, and so
// does a master without the function.
bool ask_valid_socket(const char *what, int s, object *owner, const std::string &address, int port) {
  array *info = allocate_array(4);
  info->item[0] = {T_NUMBER, 0, {.number = s}};
  if (is_live(owner)) {
    info->item[1] = {T_OBJECT, 0, {.ob = owner}};
    add_ref(owner, "valid_socket");
  }
  info->item[2] = {T_STRING, STRING_MALLOC, {.string = mstring_copy(address.c_str())}};
  info->item[3] = {T_NUMBER, 0, {.number = port}};
  push_object(current_object);
  push_constant_string(what);
  push_vector(info);
  free_vector(info);
  svalue *ret = apply_master_ob("valid_socket", 3);
  return ret && !(ret->type == T_NUMBER && ret->u.number == 0);
}

// valid_socket for an operation on socket s: a number out of range has no owner, an
// empty address and port 0. `peer`, when given, stands for the address a connect names.
bool valid_socket(const char *what, int s, const sockaddr_in *peer = nullptr) {
  if (s < 0 || s >= MAX_SOCKETS) return ask_valid_socket(what, s, nullptr, "", 0);
  const socket_entry &sock = socket_table[s];
  const sockaddr_in &addr = peer ? *peer : sock.peer;
  object *owner = sock.state == CLOSED ? nullptr : sock.owner;
  return ask_valid_socket(what, s, owner, dotted(addr), ntohs(addr.sin_port));
}

// The checks of every operation on an existing socket after the master's: the number in
// range, the entry open and, unless `must_own` is false, owned by the current object.
int check_socket(int s, bool must_own = true) {
  if (s < 0 || s >= MAX_SOCKETS) return SE_RANGE;
  if (socket_table[s].state == CLOSED) return SE_INVALID;
  if (must_own && socket_table[s].owner != current_object) return SE_SECURITY;
  return 0;
}

// ---- Writing ----

// Bytes to send, on the heap until they are sent or become a pending write.
struct outgoing {
  char *bytes = nullptr;
  size_t size = 0;
  ~outgoing() { xfree(bytes); }
  char *allocate(size_t n) {
    size = n;
    return bytes = static_cast<char *>(xalloc(n ? n : 1));
  }
};

// STREAM data: a string without its NUL, a buffer's bytes, or an array as 4 bytes per
// element in the host's order (numbers and floats as their 32-bit patterns, anything
// else as zeros).
int stream_bytes(const svalue *data, outgoing *out) {
  switch (data->type) {
  case T_STRING: {
    size_t n = strlen(data->u.string);
    memcpy(out->allocate(n), data->u.string, n);
    return 0;
  }
  case T_BUFFER:
    memcpy(out->allocate(data->u.buf->size), data->u.buf->item, data->u.buf->size);
    return 0;
  case T_ARRAY: {
    const array *v = data->u.vec;
    char *p = out->allocate(4 * static_cast<size_t>(v->size));
    for (uint32_t i = 0; i < v->size; i++, p += 4) {
      const svalue &item = v->item[i];
      int32_t word = item.type == T_NUMBER ? item.u.number : 0;
      if (item.type == T_FLOAT) memcpy(&word, &item.u.real, 4);
      memcpy(p, &word, 4);
    }
    return 0;
  }
  default:
    return SE_TYPE;
  }
}

// A MUD-mode frame of the value.
int mud_frame(const svalue *data, outgoing *out) {
  if (data->type == T_OBJECT) return SE_TYPE;
  int size = svalue_save_size(data);
  if (size < 0) return save_svalue_depth > MAX_SAVE_SVALUE_DEPTH ? SE_NESTING : SE_TOO_LARGE;
  if (size > max_mud_frame_size) return SE_TOO_LARGE;
  char *p = out->allocate(MUD_HEADER_SIZE + static_cast<size_t>(size));
  uint32_t length = htonl(static_cast<uint32_t>(size));
  memcpy(p, &length, MUD_HEADER_SIZE);
  save_svalue(data, p + MUD_HEADER_SIZE);
  return 0;
}

// One send of STREAM or MUD data; what the socket does not take becomes the pending
// write, finished by the write handler, which then calls the write callback.
int send_stream(socket_entry &sock, outgoing &out) {
  if (out.size == 0) return SOCKET_OK;
  ssize_t n;
  do {
    n = send(sock.fd, out.bytes, out.size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SE_WOULD_BLOCK;
    system_error("socket_write: send");
    return SE_SEND;
  }
  if (static_cast<size_t>(n) == out.size) return SOCKET_OK;
  sock.pending = out.bytes;
  sock.pending_from = static_cast<size_t>(n);
  sock.pending_left = out.size - static_cast<size_t>(n);
  out.bytes = nullptr;
  sock.flags |= SF_BLOCKED;
  return SE_CALLBACK;
}

// A datagram: a string with its NUL, or a buffer's bytes, in one sendto.
int send_datagram(int s, const svalue *data, const char *address) {
  if (!address) return SE_NOT_BOUND;
  sockaddr_in to;
  if (!parse_address(address, &to)) return SE_ADDRESS;
  print_line("datagram: %d to %d.%s\n", s, socket_table[s].fd, address);
  const void *bytes;
  size_t size;
  if (data->type == T_STRING) {
    bytes = data->u.string;
    size = strlen(data->u.string) + 1;
  } else if (data->type == T_BUFFER) {
    bytes = data->u.buf->item;
    size = data->u.buf->size;
  } else {
    return SE_TYPE;
  }
  const sockaddr *destination = reinterpret_cast<const sockaddr *>(&to);
  if (sendto(socket_table[s].fd, bytes, size, MSG_NOSIGNAL, destination, sizeof to) < 0) {
    system_error("socket_write: sendto");
    return SE_SENDTO;
  }
  return SOCKET_OK;
}

// ---- Reading ----

// One receive: the byte count, 0 when nothing is waiting after all, -1 when the socket
// must be closed (an error, or the end of the stream).
ssize_t receive(int fd, void *into, size_t size) {
  ssize_t n;
  do {
    n = recv(fd, into, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return n;
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// Received STREAM or DATAGRAM data as the language sees it: a string up to its first
// NUL, or in binary mode a buffer of exactly the bytes (0 when that is too big for one).
void push_data(const socket_entry &sock, char *bytes, size_t n) {
  if (!(sock.flags & SF_BINARY)) {
    bytes[n] = '\0';
    push_string(bytes, STRING_MALLOC);
  } else if (n > static_cast<size_t>(max_buffer_size)) {
    push_number(0);
  } else {
    buffer *b = allocate_buffer(static_cast<int>(n));
    memcpy(b->item, bytes, n);
    push_buffer(b);
    free_buffer(b);
  }
}

// The value a frame's text describes; a text that does not restore, or that breaks a
// size limit (an error, logged as usual), gives 0.
void push_frame_value(const char *text, uint32_t length) {
  push_number(0);
  error_recovery_point point;
  try {
    restore_svalue(text, strnlen(text, length), sp);
  } catch (const vesk_error &) {
    point.recover();
  }
}

void receive_stream(int s) {
  socket_entry &sock = socket_table[s];
  char bytes[READ_SIZE + 1];
  ssize_t n = receive(sock.fd, bytes, READ_SIZE);
  if (n < 0) read_failure(s);
  if (n <= 0) return;
  callback_call call(sock, &socket_entry::read_callback);
  push_number(s);
  push_data(sock, bytes, static_cast<size_t>(n));
  call.run(2);
}

// An empty datagram is data like any other: closing the socket for it would let one
// forged packet end a service.
void receive_datagram(int s) {
  socket_entry &sock = socket_table[s];
  char bytes[READ_SIZE + 1];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n;
  do {
    n = recvfrom(sock.fd, bytes, READ_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) read_failure(s);
    return;
  }
  std::string sender = dotted(from) + " " + std::to_string(ntohs(from.sin_port));
  callback_call call(sock, &socket_entry::read_callback);
  push_number(s);
  push_data(sock, bytes, static_cast<size_t>(n));
  push_string(sender.c_str(), STRING_MALLOC);
  call.run(3);
}

// MUD mode: the header may arrive in pieces, then the frame's bytes. The length comes
// from the peer: one this driver would not send (0, or above "maximum mud frame size")
// is a read failure before anything is allocated for it.
void receive_mud(int s) {
  socket_entry &sock = socket_table[s];
  if (sock.flags & SF_HEADER) {
    ssize_t n = receive(sock.fd, sock.header + sock.received, MUD_HEADER_SIZE - sock.received);
    if (n < 0) read_failure(s);
    if (n <= 0) return;
    sock.received += static_cast<uint32_t>(n);
    if (sock.received < MUD_HEADER_SIZE) return;
    uint32_t length;
    memcpy(&length, sock.header, MUD_HEADER_SIZE);
    length = ntohl(length);
    if (length == 0 || length > static_cast<uint32_t>(max_mud_frame_size)) {
      read_failure(s);
      return;
    }
    sock.frame = static_cast<char *>(xalloc(length + 1));
    sock.expected = length;
    sock.received = 0;
    sock.flags &= static_cast<uint16_t>(~SF_HEADER);
  }
  ssize_t n = receive(sock.fd, sock.frame + sock.received, sock.expected - sock.received);
  if (n < 0) read_failure(s);
  if (n <= 0) return;
  sock.received += static_cast<uint32_t>(n);
  if (sock.received < sock.expected) return;
  // The entry is ready for the next frame before the callback runs.
  char *text = sock.frame;
  uint32_t length = sock.expected;
  text[length] = '\0';
  sock.frame = nullptr;
  sock.received = sock.expected = 0;
  sock.flags |= SF_HEADER;
  callback_call call(sock, &socket_entry::read_callback);
  push_number(s);
  push_frame_value(text, length);
  xfree(text);
  call.run(2);
}

void socket_read_select_handler(int s) {
  socket_entry &sock = socket_table[s];
  if (sock.state == LISTEN) {
    sock.flags |= SF_WAITING;
    callback_call call(sock, &socket_entry::read_callback);
    push_number(s);
    call.run(1);
  } else if (sock.state == BOUND && sock.mode == DATAGRAM) {
    receive_datagram(s);
  } else if (sock.state == DATA_XFER && sock.mode == STREAM) {
    receive_stream(s);
  } else if (sock.state == DATA_XFER && sock.mode == MUD) {
    receive_mud(s);
  } else {
    read_failure(s); // readable where nothing can be read
  }
}

// The error a connect in progress ended with; 0 when it succeeded.
int connect_error(int fd) {
  int err = 0;
  socklen_t length = sizeof err;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) < 0 ? errno : err;
}

// Finishes the pending write, if any; once nothing remains, the write callback is told
// (also when a connect has completed; a connect that failed is a read failure). A failed
// send waits for the next pass: a broken connection is noticed by the read side.
void socket_write_select_handler(int s) {
  socket_entry &sock = socket_table[s];
  if (!sock.pending && connect_error(sock.fd)) {
    read_failure(s);
    return;
  }
  if (sock.pending) {
    ssize_t n;
    do {
      n = send(sock.fd, sock.pending + sock.pending_from, sock.pending_left, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return;
    sock.pending_from += static_cast<size_t>(n);
    sock.pending_left -= static_cast<size_t>(n);
    if (sock.pending_left > 0) return;
    xfree(sock.pending);
    sock.pending = nullptr;
  }
  sock.flags &= static_cast<uint16_t>(~SF_BLOCKED);
  callback_call call(sock, &socket_entry::write_callback);
  push_number(s);
  call.run(1);
}

// The events a socket is polled for; 0: it is not polled (nothing can be read in its
// state, or a waiting connection has not been accepted yet).
short wanted_events(const socket_entry &sock) {
  switch (sock.state) {
  case BOUND:
    return sock.mode == DATAGRAM ? POLLIN : 0;
  case LISTEN:
    return sock.flags & SF_WAITING ? 0 : POLLIN;
  case DATA_XFER:
    return static_cast<short>(POLLIN | (sock.flags & SF_BLOCKED ? POLLOUT : 0));
  default:
    return 0;
  }
}

// "Dotted-number.port", each part "*" when it is 0.
std::string endpoint_text(const sockaddr_in &sin) {
  std::string text = sin.sin_addr.s_addr ? dotted(sin) : "*";
  return text + "." + (sin.sin_port ? std::to_string(ntohs(sin.sin_port)) : "*");
}

} // namespace

// ---- The operations ----

int socket_create(int mode, const char *read_callback, const char *close_callback) {
  if (!ask_valid_socket("create", -1, current_object, "N/A", -1)) return SE_SECURITY;
  if (mode < MUD || mode > DATAGRAM_BINARY) return SE_MODE;
  int s = free_entry();
  if (s < 0) return SE_NO_SOCKETS;
  bool datagram = mode == DATAGRAM || mode == DATAGRAM_BINARY;
  int fd = socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) {
    system_error("socket_create: socket");
    return SE_CREATE;
  }
  print_line("created socket: %d\n", fd);
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    system_error("socket_create: setsockopt");
    close_fd(fd);
    return SE_SETSOCKOPT;
  }
  if (!set_nonblocking(fd)) {
    system_error("socket_create: fcntl");
    close_fd(fd);
    return SE_NONBLOCKING;
  }
  socket_entry &sock = open_entry(s, fd);
  if (mode == STREAM_BINARY || mode == DATAGRAM_BINARY) sock.flags |= SF_BINARY;
  sock.mode = datagram ? DATAGRAM : mode == MUD ? MUD : STREAM;
  sock.state = UNBOUND;
  sock.read_callback = shared_or_null(read_callback);
  if (!datagram) sock.close_callback = shared_or_null(close_callback);
  return s;
}

int socket_bind(int s, int port) {
  if (!valid_socket("bind", s)) return SE_SECURITY;
  if (int err = check_socket(s)) return err;
  socket_entry &sock = socket_table[s];
  if (sock.state != UNBOUND) return SE_BOUND;
  if (port < 0 || port > 65535) return SE_BIND;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(sock.fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
    if (errno == EADDRINUSE) return SE_ADDRESS_IN_USE;
    system_error("socket_bind: bind");
    return SE_BIND;
  }
  socklen_t length = sizeof sin;
  if (getsockname(sock.fd, reinterpret_cast<sockaddr *>(&sin), &length) < 0) {
    system_error("socket_bind: getsockname");
    return SE_GETSOCKNAME;
  }
  sock.local = sin;
  sock.state = BOUND;
  print_line("socket_bind: bound socket %d to %s.%d\n", s, dotted(sin).c_str(), ntohs(sin.sin_port));
  return SOCKET_OK;
}

int socket_listen(int s, const char *read_callback) {
  if (!valid_socket("listen", s)) return SE_SECURITY;
  if (int err = check_socket(s)) return err;
  socket_entry &sock = socket_table[s];
  if (sock.mode == DATAGRAM) return SE_MODE;
  if (sock.state == UNBOUND) return SE_NOT_BOUND;
  if (sock.state != BOUND) return SE_CONNECTED;
  if (listen(sock.fd, 5) < 0) {
    system_error("socket_listen: listen");
    return SE_LISTEN;
  }
  sock.state = LISTEN;
  set_callback(sock.read_callback, read_callback);
  return SOCKET_OK;
}

// The peer's host name comes from the address server's cache, never from the resolver,
// which could keep the whole driver waiting.
int socket_accept(int s, const char *read_callback, const char *write_callback) {
  if (!valid_socket("accept", s)) return SE_SECURITY;
  if (int err = check_socket(s)) return err;
  socket_entry &listener = socket_table[s];
  if (listener.mode == DATAGRAM) return SE_MODE;
  if (listener.state != LISTEN) return SE_NOT_LISTENING;
  listener.flags &= static_cast<uint16_t>(~SF_WAITING);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd = accept(listener.fd, reinterpret_cast<sockaddr *>(&peer), &length);
  if (fd < 0) {
    if (errno == EINTR) return SE_INTERRUPTED;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SE_WOULD_BLOCK;
    system_error("socket_accept: accept");
    return SE_ACCEPT;
  }
  int n = free_entry();
  if (n < 0) {
    close_fd(fd);
    return SE_NO_SOCKETS;
  }
  if (!set_nonblocking(fd)) {
    system_error("socket_accept: fcntl");
    close_fd(fd);
    return SE_NONBLOCKING;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  socket_entry &sock = open_entry(n, fd);
  sock.flags |= listener.flags & SF_BINARY;
  if (!writable_now(fd)) sock.flags |= SF_BLOCKED;
  sock.mode = listener.mode;
  sock.state = DATA_XFER;
  sock.local = listener.local;
  sock.peer = peer;
  sock.name = shared_or_null(query_cached_host_name(peer.sin_addr.s_addr));
  sock.read_callback = shared_or_null(read_callback);
  sock.write_callback = shared_or_null(write_callback);
  if (listener.close_callback) sock.close_callback = ref_string(listener.close_callback);
  return n;
}

int socket_connect(int s, const char *address, const char *read_callback, const char *write_callback) {
  sockaddr_in to;
  bool parsed = parse_address(address, &to);
  bool connected = s >= 0 && s < MAX_SOCKETS && socket_table[s].state == DATA_XFER;
  if (!valid_socket("connect", s, parsed && !connected ? &to : nullptr)) return SE_SECURITY;
  if (int err = check_socket(s)) return err;
  socket_entry &sock = socket_table[s];
  if (sock.mode == DATAGRAM) return SE_MODE;
  if (sock.state == LISTEN) return SE_LISTENING;
  if (sock.state == DATA_XFER) return SE_CONNECTED;
  if (!parsed) return SE_ADDRESS;
  set_callback(sock.read_callback, read_callback);
  set_callback(sock.write_callback, write_callback);
  if (connect(sock.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
    switch (errno) {
    case EINTR:
      return SE_INTERRUPTED;
    case EALREADY:
      return SE_IN_PROGRESS;
    case EADDRINUSE:
      return SE_ADDRESS_IN_USE;
    case ECONNREFUSED:
      return SE_REFUSED;
    default:
      system_error("socket_connect: connect");
      return SE_CONNECT;
    }
  }
  int on = 1;
  setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sock.peer = to;
  sock.state = DATA_XFER;
  sock.flags |= SF_BLOCKED; // the write callback announces the completed connection
  return SOCKET_OK;
}

int socket_write(int s, const svalue *data, const char *address) {
  if (!valid_socket("write", s)) return SE_SECURITY;
  if (int err = check_socket(s)) return err;
  socket_entry &sock = socket_table[s];
  if (sock.mode == DATAGRAM) return send_datagram(s, data, address);
  if (sock.state != DATA_XFER) return SE_NOT_CONNECTED;
  if (address) return SE_ADDRESS;
  if (sock.flags & SF_BLOCKED) return SE_IN_PROGRESS;
  outgoing out;
  if (int err = sock.mode == MUD ? mud_frame(data, &out) : stream_bytes(data, &out)) return err;
  return send_stream(sock, out);
}

int socket_close(int s) {
  if (!valid_socket("close", s)) return SE_SECURITY;
  if (int err = check_socket(s)) return err;
  close_socket(socket_table[s]);
  return SOCKET_OK;
}

int socket_release(int s, object *ob, const char *callback) {
  if (!valid_socket("release", s)) return SE_SECURITY;
  if (int err = check_socket(s)) return err;
  socket_entry &sock = socket_table[s];
  if (sock.flags & SF_RELEASED) return SE_RELEASED;
  push_number(s);
  push_object(ob);
  sock.flags |= SF_RELEASED;
  sock.offered_to = ob;
  add_ref(ob, "socket_release");
  release_offer offer = {s, sock.serial, false, offers};
  offers = &offer;
  safe_apply(callback, ob, 2);
  offers = offer.outer;
  if (offer.acquired) return SOCKET_OK;
  // Not taken: the offer is withdrawn (unless the socket went meanwhile) and the socket
  // stays with its owner.
  if (sock.serial == offer.serial && (sock.flags & SF_RELEASED)) {
    sock.flags &= static_cast<uint16_t>(~SF_RELEASED);
    if (sock.offered_to) free_object(sock.offered_to, "socket_release");
    sock.offered_to = nullptr;
  }
  return SE_NOT_RELEASED;
}

int socket_acquire(int s, const char *read_callback, const char *write_callback, const char *close_callback) {
  if (!valid_socket("acquire", s)) return SE_SECURITY;
  if (int err = check_socket(s, false)) return err;
  socket_entry &sock = socket_table[s];
  if (!(sock.flags & SF_RELEASED)) return SE_NOT_RELEASED;
  if (sock.offered_to != current_object) return SE_SECURITY;
  sock.flags &= static_cast<uint16_t>(~SF_RELEASED);
  // The offer's reference becomes the owner's.
  free_object(sock.owner, "socket_acquire");
  sock.owner = sock.offered_to;
  sock.offered_to = nullptr;
  sock.owner->flags |= O_SOCKET_OWNER;
  set_callback(sock.read_callback, read_callback);
  set_callback(sock.write_callback, write_callback);
  set_callback(sock.close_callback, close_callback);
  for (release_offer *o = offers; o; o = o->outer)
    if (o->s == s && o->serial == sock.serial) o->acquired = true;
  return SOCKET_OK;
}

void get_socket_address(int s, char *text, size_t size) {
  if (s < 0 || s >= MAX_SOCKETS) {
    snprintf(text, size, " 0");
    return;
  }
  const sockaddr_in &peer = socket_table[s].peer;
  snprintf(text, size, "%s %d", dotted(peer).c_str(), ntohs(peer.sin_port));
}

void close_referencing_sockets(object *ob) {
  for (socket_entry &sock : socket_table)
    if (sock.state != CLOSED && sock.owner == ob) close_socket(sock);
}

void dump_socket_status() {
  static const char *const state_text[] = {"  CLOSED ", " UNBOUND ", "  BOUND  ", " LISTEN  ", "DATA_XFER"};
  static const char *const mode_text[] = {"   MUD  ", " STREAM ", "DATAGRAM"};
  add_message("Fd    State      Mode       Local Address          Remote Address\n");
  add_message("--  ---------  --------  ---------------------  ---------------------\n");
  for (const socket_entry &sock : socket_table)
    add_message("%2d  %s  %s  %-21s  %-21s\n", sock.fd, state_text[sock.state], mode_text[sock.mode],
                endpoint_text(sock.local).c_str(), endpoint_text(sock.peer).c_str());
}

// ---- The backend's wait ----

void add_socket_poll_fds(std::vector<pollfd> &fds) {
  for (int s = 0; s < MAX_SOCKETS; s++) {
    poll_index[s] = -1;
    short events = wanted_events(socket_table[s]);
    if (!events) continue;
    poll_index[s] = static_cast<int>(fds.size());
    poll_serial[s] = socket_table[s].serial;
    fds.push_back({socket_table[s].fd, events, 0});
  }
}

void process_socket_io(const std::vector<pollfd> &fds) {
  // A callback may close any socket, and open a new one in the same entry.
  auto unchanged = [](int s) {
    return socket_table[s].state != CLOSED && socket_table[s].serial == poll_serial[s];
  };
  for (int s = 0; s < MAX_SOCKETS; s++) {
    if (poll_index[s] < 0) continue;
    short revents = fds[static_cast<size_t>(poll_index[s])].revents;
    // Writing first: a completed connect is announced before the data that came with it.
    if ((revents & POLLOUT) && unchanged(s) && (socket_table[s].flags & SF_BLOCKED))
      socket_write_select_handler(s);
    if ((revents & (POLLIN | POLLHUP | POLLERR)) && unchanged(s)) socket_read_select_handler(s);
  }
}
