// Encrypted user connections: the certificate, and the handshakes in progress.
//
// A client of the TLS port first completes its handshake here, outside the user slots and
// without blocking the loop; then it becomes an ordinary user (new_user) whose bytes pass
// through a stream (net/stream.h). A client that has not finished its handshake within
// "tls handshake timeout" seconds is dropped.
#pragma once

#include <netinet/in.h>

#include <vector>

struct pollfd;

// Loads "tls certificate file" and "tls key file"; a file that cannot be used stops the
// start-up with a message and exit code 255.
void init_tls();
// Starts the handshake of an accepted socket.
void tls_accept(int fd, const sockaddr_in &addr);
// Adds the handshakes to the wait's set, after dropping those past their time.
void tls_poll_entries(std::vector<pollfd> &fds);
// Advances the handshakes the wait found ready; the finished ones become users.
void tls_process(const std::vector<pollfd> &fds);
// Whole seconds until the nearest handshake runs out of time (rounded up), or -1 for none.
int tls_next_deadline();
