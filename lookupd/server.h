// lookupd's server: the listening socket, the four connection slots, and the loop
// that turns readiness into events and events into look-ups.
#pragma once

#include "options.h"

// Opens the listening socket on all local addresses at `port` and catches
// SIGPIPE. A failure writes its system-error line and exits with the code of the
// step: socket 1, setsockopt 2, bind 3, getsockname 4, signal 5, listen 10.
int init_conn_sock(int port);

// Serves clients on `listen_fd` for ever.
[[noreturn]] void run_lookupd(int listen_fd, const lookupd_options &options);
