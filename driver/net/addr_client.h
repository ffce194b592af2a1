// The driver's side of the address server (lookupd): one TCP connection, the logon name
// requests, `resolve`, and the host name cache behind query_ip_name.
#pragma once

#include <cstddef>
#include <cstdint>

struct object;

// Connects at start-up; without success the driver goes on without an address server.
void init_lookupd(const char *host, int port);
// The socket to watch for replies, or -1 when there is no address server.
int lookupd_socket();
// Reads and serves the replies waiting on the socket (called when it is readable).
void hname_handler();
// The logon name request for a newly bound user.
void query_addr_name(object *ob);
// The cached host name of an address (network order), or null.
const char *query_cached_host_name(uint32_t addr);
// The `resolve` efun: the request key, or 0 when the callback has already been called.
int query_addr_number(const char *text, const char *callback);

// ---- The pieces below work without a socket; the reply handler is built from them ----

// Request kinds on the wire.
constexpr int32_t LOOKUP_NAME_FOR_NUMBER = 0;
constexpr int32_t LOOKUP_NUMBER_FOR_NAME = 1;
// Longest text a request carries.
constexpr size_t LOOKUP_MAX_TEXT = 87;

// The kind of request that would carry `text` for `resolve`, or -1 when no request can
// carry it and get an answer: empty, longer than LOOKUP_MAX_TEXT, a byte that is not
// printable ASCII or a blank (the reply echoes the text as the first word of a line), or
// a leading digit without being a strict dotted number (lookupd never answers those).
int resolve_request_kind(const char *text);

// One reply line, split. `key` and `value` point into the line (not NUL-terminated).
struct lookupd_reply {
  const char *key;
  size_t key_length;
  const char *value;
  size_t value_length;
  bool answers_number; // the key is a dotted number (a name-for-number request)
  uint32_t addr;       // that number, network order, when answers_number
};

// Splits one line (without its LF) at its first blank. False for a line that answers
// nothing: no blank, or a key that starts with a digit but is not a dotted number.
bool parse_lookupd_reply(const char *line, size_t length, lookupd_reply *reply);

// Replies arrive as a byte stream: a read may end inside a line or hold several lines.
// The reader keeps the unfinished tail between reads. A line too long for the buffer
// cannot be a reply lookupd sends; it is dropped up to its LF.
constexpr size_t LOOKUPD_LINE_BUFFER = 512;
struct reply_reader {
  char buf[LOOKUPD_LINE_BUFFER];
  size_t held;
  bool skipping; // inside an overlong line, dropping bytes up to its LF
};
// Where the next read goes, and how much room it has (always at least 1 byte).
inline char *reply_reader_space(reply_reader &r) { return r.buf + r.held; }
inline size_t reply_reader_room(const reply_reader &r) { return sizeof r.buf - r.held; }
// Accounts for `n` bytes just read into the space, and hands every complete line
// (without its LF) to `on_line`, in order.
void reply_reader_take(reply_reader &r, size_t n, void (*on_line)(const char *line, size_t length, void *ctx),
                       void *ctx);

// Host name cache: 200 entries filled in a ring. An address already present keeps its
// name; otherwise the entry at the ring position is replaced.
constexpr int HOST_NAME_CACHE_SIZE = 200;
void add_host_name(uint32_t addr, const char *name, size_t length);
// Empties the cache and the pending `resolve` table (releasing their strings and
// objects) and resets the ring; for tests that count what is left alive.
void clear_addr_client_tables();
