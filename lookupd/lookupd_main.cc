// The address server: resolves host names and numbers for the driver, so that the
// driver's single thread never waits on the resolver.
#include <cstdio>

#include "options.h"
#include "server.h"

int main(int argc, char **argv) {
  lookupd_options options;
  if (int code = parse_options(argc, argv, options)) return code < 0 ? 0 : code;
  int listen_fd = init_conn_sock(options.port);
  // Tells whoever started us that clients can connect now.
  fprintf(stderr, "lookupd: listening on port %d.\n", options.port);
  run_lookupd(listen_fd, options);
}
