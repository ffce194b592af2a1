// TLS: one server context for the run, and a list of handshakes in progress.
#include "net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/config.h"
#include "core/main.h"
#include "core/malloc.h"
#include "net/comm.h"
#include "net/stream.h"

namespace {

SSL_CTX *context;

struct handshake {
  int fd;
  SSL *ssl;
  sockaddr_in addr;
  long long deadline; // milliseconds on the monotonic clock
  int poll_index;  // in the wait's set, -1 when not there
};
std::vector<handshake> handshakes;

long long monotonic_ms() { return usec_clock() / 1000; }

void *tls_malloc(size_t n, const char *, int) { return wrappedmalloc(n); }
void *tls_realloc(void *p, size_t n, const char *, int) { return wrappedrealloc(p, n); }
void tls_free(void *p, const char *, int) { wrappedfree(p); }

[[noreturn]] void tls_failure(const char *what, const char *file) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown reason";
  if (code) ERR_error_string_n(code, reason, sizeof reason);
  fprintf(stderr, "*Error: TLS %s '%s' cannot be used: %s\n", what, file, reason);
  exit(-1);
}

void drop(handshake &h) {
  SSL_free(h.ssl);
  if (close(h.fd) < 0) perror("tls: close");
  h.fd = -1;
}

void forget_dropped() {
  std::erase_if(handshakes, [](const handshake &h) { return h.fd < 0; });
}

} // namespace

void init_tls() {
  // Before OpenSSL allocates anything: its memory is counted with the driver's.
  CRYPTO_set_mem_functions(tls_malloc, tls_realloc, tls_free);
  context = SSL_CTX_new(TLS_server_method());
  if (!context) tls_failure("context", "-");
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(context, tls_certificate_file) != 1)
    tls_failure("certificate file", tls_certificate_file);
  if (SSL_CTX_use_PrivateKey_file(context, tls_key_file, SSL_FILETYPE_PEM) != 1)
    tls_failure("key file", tls_key_file);
  if (SSL_CTX_check_private_key(context) != 1) tls_failure("key file", tls_key_file);
}

void tls_accept(int fd, const sockaddr_in &addr) {
  // Handshakes hold no user slot, but each holds a descriptor: as many as there are
  // slots may wait at once.
  SSL *ssl = static_cast<int>(handshakes.size()) < max_users ? SSL_new(context) : nullptr;
  if (!ssl || SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    close(fd);
    return;
  }
  handshakes.push_back({fd, ssl, addr, monotonic_ms() + tls_handshake_timeout * 1000LL, -1});
}

void tls_poll_entries(std::vector<pollfd> &fds) {
  long long now = monotonic_ms();
  for (handshake &h : handshakes)
    if (now >= h.deadline) {
      char dotted[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &h.addr.sin_addr, dotted, sizeof dotted);
      fprintf(stderr, "TLS handshake from %s timed out.\n", dotted);
      drop(h);
    }
  forget_dropped();
  for (handshake &h : handshakes) {
    h.poll_index = static_cast<int>(fds.size());
    // The handshake says what it waits for; at the start it waits for the client.
    bool wants_write = SSL_want_write(h.ssl);
    fds.push_back({h.fd, static_cast<short>(wants_write ? POLLOUT : POLLIN), 0});
  }
}

void tls_process(const std::vector<pollfd> &fds) {
  // Finished handshakes leave the list before they become users: new_user runs world
  // code, which must find the list in order.
  std::vector<handshake> finished;
  for (handshake &h : handshakes) {
    int k = h.poll_index;
    if (k < 0 || static_cast<size_t>(k) >= fds.size() || fds[static_cast<size_t>(k)].fd != h.fd ||
        !fds[static_cast<size_t>(k)].revents)
      continue;
    ERR_clear_error();
    int result = SSL_accept(h.ssl);
    if (result == 1) {
      finished.push_back(h);
      h.fd = -1;
      continue;
    }
    int error = SSL_get_error(h.ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) drop(h);
  }
  forget_dropped();
  for (handshake &h : finished) new_user(h.fd, h.addr, new_stream(h.ssl));
}

int tls_next_deadline() {
  if (handshakes.empty()) return -1;
  long long nearest = handshakes.front().deadline;
  for (const handshake &h : handshakes)
    if (h.deadline < nearest) nearest = h.deadline;
  long long left = nearest - monotonic_ms();
  return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}
