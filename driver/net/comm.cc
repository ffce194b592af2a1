// User connections.
#include "net/comm.h"

#include <cstdarg>
#include <cstdio>

#include "interpreter/interpret.h"
#include "world/object.h"

interactive *all_users[MAX_USERS];
int num_user, num_hidden, total_users;
int add_message_calls, inet_packets, inet_volume;

static bool has_connection(const object *ob) {
  return ob && !(ob->flags & O_DESTRUCTED) && ob->interactive;
}

void add_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (!has_connection(command_giver)) {
    fputc(']', stderr);
    vfprintf(stderr, format, args);
  }
  va_end(args);
}
