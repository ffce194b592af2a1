// Encrypted and compressed connection streams.
//
// Layout: `out` holds bytes ready for the socket (already compressed, not yet encrypted)
// from out_pos on. TLS must be given the same bytes again after it could not write them
// (retry_len), so bytes are only ever appended behind them. Compression flushes at
// the end of every piece it is given, so that the peer can show each message at once.
#include "net/stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>
#include <string>

#include "core/malloc.h"
#include "net/comm.h"

struct stream_state {
  SSL *ssl;          // null on a plain socket
  z_stream *zout;    // compression in force, or null
  std::string out;   // bytes for the socket from out_pos on
  size_t out_pos = 0;
  int retry_len = 0; // TLS asked to be called again with these bytes
};

namespace {

void *z_alloc(void *, unsigned items, unsigned size) {
  return wrappedmalloc(static_cast<size_t>(items) * size);
}
void z_free(void *, void *block) { wrappedfree(block); }

size_t waiting(const stream_state *s) { return s->out.size() - s->out_pos; }

// One write of queued bytes: how many went, 0 when the socket takes none now, -1 on a
// failure (errno set).
ssize_t write_some(interactive *ip) {
  stream_state *s = ip->stream;
  const char *data = s->out.data() + s->out_pos;
  size_t n = waiting(s);
  if (!s->ssl) {
    ssize_t sent = send(ip->fd, data, n, 0);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return sent;
  }
  int len = s->retry_len ? s->retry_len : static_cast<int>(n > 65536 ? 65536 : n);
  ERR_clear_error();
  int sent = SSL_write(s->ssl, data, len);
  if (sent > 0) {
    s->retry_len = 0;
    return sent;
  }
  switch (SSL_get_error(s->ssl, sent)) {
  case SSL_ERROR_WANT_READ:
  case SSL_ERROR_WANT_WRITE:
    s->retry_len = len;
    return 0;
  case SSL_ERROR_SYSCALL:
    if (errno == 0) errno = EPIPE;
    return -1;
  default:
    errno = EPROTO;
    return -1;
  }
}

// Compresses `n` bytes onto the end of the queue; `flush` is Z_SYNC_FLUSH or Z_FINISH.
void deflate_into(stream_state *s, const char *data, size_t n, int flush) {
  z_stream *z = s->zout;
  z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
  z->avail_in = static_cast<uInt>(n);
  unsigned char chunk[4096];
  do {
    z->next_out = chunk;
    z->avail_out = sizeof chunk;
    deflate(z, flush);
    s->out.append(reinterpret_cast<char *>(chunk), sizeof chunk - z->avail_out);
  } while (z->avail_out == 0);
}

void end_compression(stream_state *s) {
  if (!s->zout) return;
  deflate_into(s, "", 0, Z_FINISH);
  deflateEnd(s->zout);
  delete s->zout;
  s->zout = nullptr;
}

} // namespace

stream_state *new_stream(ssl_st *ssl) {
  auto *s = new stream_state;
  s->ssl = ssl;
  s->zout = nullptr;
  return s;
}

void free_stream(interactive *ip) {
  stream_state *s = ip->stream;
  if (!s) return;
  end_compression(s);
  stream_flush(ip); // one last try: the end of the compressed stream and what precedes it
  if (s->ssl) {
    SSL_shutdown(s->ssl); // the close notice, if the socket takes it now
    SSL_free(s->ssl);
  }
  delete s;
  ip->stream = nullptr;
}

ssize_t stream_send(interactive *ip, const char *data, size_t n, bool take_all) {
  stream_state *s = ip->stream;
  if (!stream_flush(ip)) return -1;
  if (!take_all && waiting(s) > STREAM_OUT_LIMIT) {
    errno = EAGAIN;
    return -1;
  }
  if (s->zout)
    deflate_into(s, data, n, Z_SYNC_FLUSH);
  else
    s->out.append(data, n);
  if (!stream_flush(ip)) return -1;
  return static_cast<ssize_t>(n);
}

bool stream_flush(interactive *ip) {
  stream_state *s = ip->stream;
  while (waiting(s) > 0) {
    ssize_t sent = write_some(ip);
    if (sent < 0) return false;
    if (sent == 0) break;
    s->out_pos += static_cast<size_t>(sent);
    inet_packets++;
    inet_volume += static_cast<int>(sent);
  }
  // Sent bytes are dropped once they are the greater part (TLS accepts a moved buffer).
  if (s->out_pos > 0 && s->out_pos * 2 >= s->out.size()) {
    s->out.erase(0, s->out_pos);
    s->out_pos = 0;
  }
  return true;
}

bool stream_output_waiting(const stream_state *s) { return s && waiting(s) > 0; }

ssize_t stream_recv(interactive *ip, void *buf, size_t n) {
  stream_state *s = ip->stream;
  if (!s->ssl) return recv(ip->fd, buf, n, 0);
  ERR_clear_error();
  int got = SSL_read(s->ssl, buf, static_cast<int>(n));
  if (got > 0) return got;
  switch (SSL_get_error(s->ssl, got)) {
  case SSL_ERROR_WANT_READ:
  case SSL_ERROR_WANT_WRITE:
    errno = EAGAIN;
    return -1;
  case SSL_ERROR_ZERO_RETURN:
    return 0;
  case SSL_ERROR_SYSCALL:
    if (errno == 0) return 0; // the peer closed without a close notice
    return -1;
  default:
    errno = EPROTO;
    return -1;
  }
}

bool stream_input_waiting(const stream_state *s) { return s && s->ssl && SSL_pending(s->ssl) > 0; }

void stream_compress(interactive *ip, bool on) {
  stream_state *s = ip->stream;
  if (!on) {
    end_compression(s);
  } else if (!s->zout) {
    s->zout = new z_stream{};
    s->zout->zalloc = z_alloc;
    s->zout->zfree = z_free;
    deflateInit(s->zout, Z_DEFAULT_COMPRESSION);
  }
  stream_flush(ip);
}

bool stream_compressing(const stream_state *s) { return s && s->zout; }
