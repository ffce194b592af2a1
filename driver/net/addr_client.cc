// The driver's side of the address server.
//
// The driver never asks the resolver itself: resolver calls can take seconds and the
// driver has one thread. It keeps one TCP stream to lookupd instead, writes requests to
// it and serves the text-line replies whenever the backend finds the socket readable.
//
// Requests, each in one send (words are 32-bit integers in host order; both programs run
// on the same machine):
//
//   word 2 | word L = 4 + strlen(text) + 1 | word kind | text | NUL
//
// Replies, one line each: the request text, a blank, the answer ("0" for none), LF.
// Nothing waits for a reply. Two fixed tables of 200 entries hold what the replies are
// for: the pending `resolve` calls (keyed by their text) and the host names of users'
// addresses, which the logon requests fill and query_ip_name reads.
#include "net/addr_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "interpreter/calls.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/stralloc.h"
#include "values/svalue.h"
#include "world/object.h"

namespace {

constexpr int32_t LENGTH_HEADER = 2;
constexpr int MAX_PENDING = 200;

int lookupd_fd = -1;
reply_reader reader;

// A `resolve` waiting for its reply. Used while `text` is set; `text` and `callback`
// are shared strings and `ob` holds one reference.
struct pending_resolve {
  char *text;
  char *callback;
  object *ob;
};
pending_resolve pending[MAX_PENDING];

struct host_name_entry {
  uint32_t addr; // network order
  char *name;    // shared string, or null for an empty entry
};
host_name_entry host_names[HOST_NAME_CACHE_SIZE];
int host_name_ring; // the entry the next new address overwrites

void release_pending(pending_resolve &p) {
  free_string(p.text);
  free_string(p.callback);
  free_object(p.ob, "resolve");
  p = {};
}

// The connection is never reopened; entries still pending stay until the tables are
// cleared, since nothing can answer them.
void lose_address_server() {
  close(lookupd_fd);
  lookupd_fd = -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes one whole frame. True only when every byte went out: the socket does not block,
// so a send may be refused (nothing went out: the request simply fails) or be short (a
// partial frame would make lookupd read the next frame as the rest of this one, so the
// stream is given up).
bool send_request(int32_t kind, const char *text) {
  size_t length = strlen(text);
  unsigned char frame[12 + LOOKUP_MAX_TEXT + 1];
  if (length > LOOKUP_MAX_TEXT) return false;
  const int32_t words[3] = {LENGTH_HEADER, static_cast<int32_t>(4 + length + 1), kind};
  memcpy(frame, words, sizeof words);
  memcpy(frame + sizeof words, text, length + 1);
  size_t total = sizeof words + length + 1;

  ssize_t sent;
  do {
    sent = send(lookupd_fd, frame, total, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(total)) return true;
  if (sent >= 0) {
    fprintf(stderr, "query_addr_name: short write; closing address server connection.\n");
    lose_address_server();
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    // Nothing went out; the stream is intact.
  } else if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == EBADF) {
    fprintf(stderr, "Address server has closed connection.\n");
    lose_address_server();
  } else {
    perror("query_addr_name: write");
  }
  return false;
}

// Calls the callbacks of every pending entry whose text is `key`, in table order. The
// entries are taken out of the table first, so that a callback that calls `resolve`
// again gets a fresh entry that this reply does not answer.
void deliver_reply(const char *key, const char *value) {
  for (auto &p : pending)
    if (p.text && (p.ob->flags & O_DESTRUCTED)) release_pending(p);

  struct taken_entries {
    pending_resolve entry[MAX_PENDING];
    int key[MAX_PENDING];
    int count = 0;
    ~taken_entries() {
      for (int i = 0; i < count; i++)
        if (entry[i].text) release_pending(entry[i]);
    }
  } taken;
  for (int i = 0; i < MAX_PENDING; i++) {
    if (!pending[i].text || strcmp(pending[i].text, key) != 0) continue;
    taken.entry[taken.count] = pending[i];
    taken.key[taken.count++] = i + 1;
    pending[i] = {};
  }

  for (int i = 0; i < taken.count; i++) {
    pending_resolve &p = taken.entry[i];
    if (!(p.ob->flags & O_DESTRUCTED)) {
      // Asked with a number: the reply's value is the name; asked with a name: the number.
      bool asked_number = is_digit(p.text[0]);
      const char *name = asked_number ? value : p.text;
      const char *number = asked_number ? p.text : value;
      check_stack_room(3);
      strcmp(name, "0") ? push_string(name, STRING_SHARED) : push_number(0);
      strcmp(number, "0") ? push_string(number, STRING_SHARED) : push_number(0);
      push_number(taken.key[i]);
      object *saved = current_object;
      current_object = p.ob;
      new_evaluation_budget();
      safe_apply(p.callback, p.ob, 3);
      current_object = saved;
    }
    release_pending(p);
  }
}

void serve_reply_line(const char *line, size_t length, void *) {
  lookupd_reply reply;
  if (!parse_lookupd_reply(line, length, &reply)) return;
  std::string key(reply.key, reply.key_length);
  std::string value(reply.value, reply.value_length);
  if (reply.answers_number && value != "0") add_host_name(reply.addr, value.data(), value.size());
  deliver_reply(key.c_str(), value.c_str());
}

// The resolver's answer for the configured host: a dotted number directly, else a name.
bool host_address(const char *host, in_addr *addr) {
  if (inet_aton(host, addr)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || !found) {
    fprintf(stderr, "init_lookupd: gethostbyname: %s\n", rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    return false;
  }
  *addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

} // namespace

// ---- Parsing, without sockets ----

int resolve_request_kind(const char *text) {
  size_t length = strlen(text);
  if (length == 0 || length > LOOKUP_MAX_TEXT) return -1;
  for (const char *p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c > '~') return -1;
  }
  if (!is_digit(text[0])) return LOOKUP_NUMBER_FOR_NAME;
  in_addr addr;
  return inet_pton(AF_INET, text, &addr) == 1 ? LOOKUP_NAME_FOR_NUMBER : -1;
}

bool parse_lookupd_reply(const char *line, size_t length, lookupd_reply *reply) {
  const char *blank = static_cast<const char *>(memchr(line, ' ', length));
  if (!blank) return false;
  reply->key = line;
  reply->key_length = static_cast<size_t>(blank - line);
  reply->value = blank + 1;
  reply->value_length = length - reply->key_length - 1;
  reply->answers_number = is_digit(line[0]);
  reply->addr = 0;
  if (reply->answers_number) {
    char key[INET_ADDRSTRLEN];
    if (reply->key_length >= sizeof key) return false;
    memcpy(key, line, reply->key_length);
    key[reply->key_length] = '\0';
    in_addr addr;
    if (inet_pton(AF_INET, key, &addr) != 1) return false;
    reply->addr = addr.s_addr;
  }
  return true;
}

void reply_reader_take(reply_reader &r, size_t n, void (*on_line)(const char *, size_t, void *), void *ctx) {
  size_t end = r.held + n;
  size_t line_start = 0;
  // Bytes before `held` hold no LF: they were the unfinished tail of the last read.
  for (size_t scan = r.held; scan < end;) {
    const char *lf = static_cast<const char *>(memchr(r.buf + scan, '\n', end - scan));
    if (!lf) break;
    size_t at = static_cast<size_t>(lf - r.buf);
    if (r.skipping)
      r.skipping = false;
    else
      on_line(r.buf + line_start, at - line_start, ctx);
    line_start = scan = at + 1;
  }
  size_t tail = end - line_start;
  if (r.skipping || tail == sizeof r.buf) {
    // A full buffer without a line end: no reply is that long; drop it up to its LF.
    r.skipping = true;
    tail = 0;
  }
  memmove(r.buf, r.buf + line_start, tail);
  r.held = tail;
}

void add_host_name(uint32_t addr, const char *name, size_t length) {
  for (const auto &e : host_names)
    if (e.name && e.addr == addr) return;
  host_name_entry &e = host_names[host_name_ring];
  if (e.name) free_string(e.name);
  e.addr = addr;
  e.name = make_shared_string(std::string(name, length).c_str());
  host_name_ring = (host_name_ring + 1) % HOST_NAME_CACHE_SIZE;
}

const char *query_cached_host_name(uint32_t addr) {
  for (const auto &e : host_names)
    if (e.name && e.addr == addr) return e.name;
  return nullptr;
}

void clear_addr_client_tables() {
  for (auto &p : pending)
    if (p.text) release_pending(p);
  for (auto &e : host_names) {
    if (e.name) free_string(e.name);
    e = {};
  }
  host_name_ring = 0;
}

// ---- The connection ----

void init_lookupd(const char *host, int port) {
  printf("getting hostname: %s", host);
  fflush(stdout);
  in_addr addr;
  if (!host_address(host, &addr)) return;
  // A port outside 16 bits would silently name another one.
  if (port < 1 || port > 65535) {
    errno = EINVAL;
    perror("init_lookupd: connect");
    return;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("init_lookupd: socket");
    return;
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    perror("init_lookupd: setsockopt");
    close(fd);
    return;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = addr;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) < 0) {
    perror("init_lookupd: connect");
    close(fd);
    return;
  }
  // From here on nothing may wait on lookupd: sends that would block fail instead.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  lookupd_fd = fd;
  reader = {};
  fprintf(stderr, "Connected to address server on %s port %d\n", host, port);
}

int lookupd_socket() { return lookupd_fd; }

void hname_handler() {
  if (lookupd_fd < 0) return;
  ssize_t n = recv(lookupd_fd, reply_reader_space(reader), reply_reader_room(reader), 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    fprintf(stderr, "hname_handler: read on fd %d\n", lookupd_fd);
    perror("hname_handler: read");
    lose_address_server();
    return;
  }
  if (n == 0) {
    fprintf(stderr, "hname_handler: closing address server connection.\n");
    lose_address_server();
    return;
  }
  // The lines already complete are served even if a callback loses the connection.
  reply_reader_take(reader, static_cast<size_t>(n), serve_reply_line, nullptr);
}

void query_addr_name(object *ob) {
  if (lookupd_fd < 0 || !ob->interactive) return;
  char text[INET_ADDRSTRLEN];
  in_addr addr;
  addr.s_addr = ob->interactive->addr;
  inet_ntop(AF_INET, &addr, text, sizeof text);
  send_request(LOOKUP_NAME_FOR_NUMBER, text);
}

int query_addr_number(const char *text, const char *callback) {
  int kind = resolve_request_kind(text);
  if (lookupd_fd >= 0 && kind >= 0 && current_object) {
    // The lowest free entry; with none free, no request goes out for nobody to take.
    for (int i = 0; i < MAX_PENDING; i++) {
      if (pending[i].text) continue;
      if (!send_request(kind, text)) break;
      pending[i].text = make_shared_string(text);
      pending[i].callback = make_shared_string(callback);
      pending[i].ob = current_object;
      add_ref(current_object, "resolve");
      return i + 1;
    }
  }
  // Answered at once, with failure, in the asking object.
  if (current_object && !(current_object->flags & O_DESTRUCTED)) {
    push_string(text, STRING_SHARED);
    push_number(0);
    apply(callback, current_object, 2);
  }
  return 0;
}
