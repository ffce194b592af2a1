#include "resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "request.h"

static bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_host_name(const char *text) {
  size_t length = strlen(text);
  if (length > 0 && text[length - 1] == '.') --length;  // the root's dot
  if (length == 0 || length > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == '.') {
      if (label == 0 || label > 63 || text[i - 1] == '-') return false;
      label = 0;
    } else if (!is_label_char(text[i]) || (label == 0 && text[i] == '-')) {
      return false;
    } else {
      ++label;
    }
  }
  return true;
}

// Printable ASCII without blanks: the text can stand as the first word of a line.
static bool is_single_word(const char *text) {
  for (const char *p = text; *p; ++p) {
    if (*p <= ' ' || *p > '~') return false;
  }
  return true;
}

static lookup_result reply_with(char (&reply)[REPLY_SIZE], const char *text, const char *answer,
                                lookup_result result) {
  // A checked host name always fits; anything longer would lose the line end, so "0".
  int n = snprintf(reply, sizeof reply, "%s %s\n", text, answer);
  if (n < 0 || static_cast<size_t>(n) >= sizeof reply) snprintf(reply, sizeof reply, "%.*s 0\n", 200, text);
  return result;
}

static lookup_result name_for_number(const char *text, char (&reply)[REPLY_SIZE]) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // inet_pton takes exactly four decimal parts: "127.1", "0x7f.0.0.1" or a number
  // followed by more text are not numbers and get no reply.
  if (inet_pton(AF_INET, text, &addr.sin_addr) != 1) return LOOKUP_NO_REPLY;
  char host[NI_MAXHOST];
  // NI_NAMEREQD: an address without a name is a failure, not its own dotted form.
  int rc = getnameinfo(reinterpret_cast<sockaddr *>(&addr), sizeof addr, host, sizeof host,
                       nullptr, 0, NI_NAMEREQD);
  if (rc != 0 || !is_host_name(host)) return reply_with(reply, text, "0", LOOKUP_FAILED);
  return reply_with(reply, text, host, LOOKUP_FOUND);
}

static lookup_result number_for_name(const char *text, char (&reply)[REPLY_SIZE]) {
  if (!is_single_word(text)) return LOOKUP_NO_REPLY;
  // What is not a host name is not worth the resolver's time.
  if (!is_host_name(text)) return reply_with(reply, text, "0", LOOKUP_FAILED);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &found) != 0 || !found) {
    return reply_with(reply, text, "0", LOOKUP_FAILED);
  }
  char number[INET_ADDRSTRLEN];
  auto *addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  inet_ntop(AF_INET, &addr->sin_addr, number, sizeof number);
  freeaddrinfo(found);
  return reply_with(reply, text, number, LOOKUP_FOUND);
}

bool is_well_formed_request(int32_t kind, const char *text) {
  in_addr addr;
  if (kind == REQ_NAME_FOR_NUMBER) return inet_pton(AF_INET, text, &addr) == 1;
  return kind == REQ_NUMBER_FOR_NAME && is_host_name(text);
}

lookup_result answer_request(int32_t kind, const char *text, char (&reply)[REPLY_SIZE]) {
  if (kind == REQ_NAME_FOR_NUMBER) return name_for_number(text, reply);
  if (kind == REQ_NUMBER_FOR_NAME) return number_for_name(text, reply);
  return LOOKUP_NO_REPLY;
}
