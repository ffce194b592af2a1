/*
 * Turns lookupd's command line into a port and a list of allowed IPv4 addresses, then judges peers
 * against them. parse_options checks the argument count, then the port, then the list, and stops
 * at the first fault with its exit code.
 */
#include "options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <string>

// Decimal digits only, as a number in 1..65535; anything else is refused rather
// than wrapped into 16 bits.
static int parse_port(const char *text) {
  long port = 0;
  if (!*text) return 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    port = port * 10 + (*p - '0');
    // This is checked after each digit, so a long digit string stops before it can overflow:
    // "65536" fails at its last digit.
    if (port > 65535) return 0;
  }
  return int(port);
}

// Comma-separated dotted numbers, each in the strict form inet_pton reads.
static bool parse_allowed(const char *text, std::vector<in_addr_t> &allowed) {
  std::string list = text;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // The last item runs to the end of the text. An empty item, as from a trailing comma, fails
    // inet_pton and the whole list is refused.
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
    in_addr addr;
    if (inet_pton(AF_INET, item.c_str(), &addr) != 1) return false;
    allowed.push_back(addr.s_addr);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

int parse_options(int argc, char **argv, lookupd_options &options) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    printf("Usage: lookupd PORT [ADDRESS,ADDRESS,...]\n"
           "Resolves host names and numbers for the driver on PORT (1 to 65535). Clients\n"
           "on loopback are served, and those at the listed IPv4 addresses.\n"
           "  --help      print this summary and exit\n"
           "  --version   print the version and exit\n");
    return -1;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    printf("lookupd (Orvik %s)\n", ORVIK_VERSION);
    return -1;
  }
  if (argc < 2) {
    fprintf(stderr, "lookupd: first arg must be port number.\n");
    return 1;
  }
  if (argc > 3) {
    fprintf(stderr, "lookupd: usage: lookupd port [address,...]\n");
    return 1;
  }
  options.port = parse_port(argv[1]);
  if (options.port == 0) {
    fprintf(stderr, "lookupd: malformed port number.\n");
    return 2;
  }
  // The list is cleared so that a reused options object keeps no earlier addresses; without a
  // list, only loopback is served.
  options.allowed.clear();
  if (argc == 3 && !parse_allowed(argv[2], options.allowed)) {
    fprintf(stderr, "lookupd: malformed address list.\n");
    return 2;
  }
  return 0;
}

bool peer_allowed(const lookupd_options &options, in_addr_t addr) {
  // The address is converted to host order so that the top byte is the first octet: 127.x.y.z
  // gives 127.
  if ((ntohl(addr) >> 24) == 127) return true;
  return std::find(options.allowed.begin(), options.allowed.end(), addr) != options.allowed.end();
}
