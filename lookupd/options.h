// lookupd's command line: the port, and the peers allowed besides loopback.
//
//   lookupd PORT [ADDRESS,ADDRESS,...]
#pragma once

#include <netinet/in.h>

#include <vector>

struct lookupd_options {
  int port;
  std::vector<in_addr_t> allowed;  // network byte order; loopback is always allowed
};

// Reads argv into `options`. Returns 0, or the exit code after writing the
// complaint to standard error: 1 for a missing argument (or too many), 2 for a
// port outside 1..65535 or that is not a number, or an unreadable address list.
// -1 after answering --help or --version on standard output: the run ends with 0.
int parse_options(int argc, char **argv, lookupd_options &options);

// True when a peer with address `addr` (network byte order) may use lookupd:
// 127.0.0.0/8, or one of the listed addresses.
bool peer_allowed(const lookupd_options &options, in_addr_t addr);
