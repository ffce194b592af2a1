// The language-socket efuns. The arguments stay on the stack while the operation runs
// (it may call the master and callbacks), so their strings outlive those calls.
#include "net/efuns_sock.h"

#include <cstdio>

#include "interpreter/efuns_main.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "net/socket_efuns.h"
#include "net/socket_err.h"
#include "world/object.h"

// A function-name or address argument after the first two (which the machine checks): a
// string, or 0 for none.
static const char *text_arg(int num_arg, int arg, int instruction) {
  // An optional argument that was not passed reads as null, the same as an explicit 0.
  if (arg > num_arg) return nullptr;
  // Arguments count from 1 up to the top of the stack: with 4 arguments, argument 1 is at sp - 3
  // and argument 4 is sp itself.
  const svalue *v = sp - num_arg + arg;
  if (v->type == T_STRING) return v->u.string;
  if (v->type == T_NUMBER && v->u.number == 0) return nullptr;
  bad_argument(v, T_STRING, arg, instruction);
}

// No type check here: these are only used for the first two arguments.
static int number_arg(int num_arg, int arg) { return (sp - num_arg + arg)->u.number; }
static const char *string_arg(int num_arg, int arg) { return (sp - num_arg + arg)->u.string; }

void f_socket_create(int num_arg, int instruction) {
  put_number(num_arg, socket_create(number_arg(num_arg, 1), string_arg(num_arg, 2),
                                    text_arg(num_arg, 3, instruction)));
}

void f_socket_bind(int num_arg, int) {
  put_number(num_arg, socket_bind(number_arg(num_arg, 1), number_arg(num_arg, 2)));
}

void f_socket_listen(int num_arg, int) {
  put_number(num_arg, socket_listen(number_arg(num_arg, 1), string_arg(num_arg, 2)));
}

void f_socket_accept(int num_arg, int instruction) {
  put_number(num_arg, socket_accept(number_arg(num_arg, 1), string_arg(num_arg, 2),
                                    text_arg(num_arg, 3, instruction)));
}

void f_socket_connect(int num_arg, int instruction) {
  put_number(num_arg, socket_connect(number_arg(num_arg, 1), string_arg(num_arg, 2),
                                     text_arg(num_arg, 3, instruction), text_arg(num_arg, 4, instruction)));
}

// The data goes over as the stack value itself; socket_write decides from the socket's mode which
// types it accepts.
void f_socket_write(int num_arg, int instruction) {
  const svalue *data = sp - num_arg + 2;
  put_number(num_arg, socket_write(number_arg(num_arg, 1), data, text_arg(num_arg, 3, instruction)));
}

void f_socket_close(int num_arg, int) { put_number(num_arg, socket_close(number_arg(num_arg, 1))); }

void f_socket_release(int num_arg, int instruction) {
  // The callback name is the last argument, on top of the stack; the object below it is passed on
  // unchecked.
  if (sp->type != T_STRING) bad_argument(sp, T_STRING, 3, instruction);
  put_number(num_arg, socket_release(number_arg(num_arg, 1), (sp - 1)->u.ob, sp->u.string));
}

void f_socket_acquire(int num_arg, int instruction) {
  put_number(num_arg, socket_acquire(number_arg(num_arg, 1), string_arg(num_arg, 2),
                                     text_arg(num_arg, 3, instruction), text_arg(num_arg, 4, instruction)));
}

void f_socket_error(int num_arg, int) {
  // The text is taken before the arguments are popped and is pushed as a constant string.
  const char *text = socket_error_text(number_arg(num_arg, 1));
  pop_n_elems(num_arg);
  push_constant_string(text);
}

// The peer of a socket, or of an interactive object (0 for any other object).
void f_socket_address(int num_arg, int) {
  // Big enough for a dotted IPv4 address, a blank and a five-digit port (at most 22 bytes with the
  // NUL).
  char text[64];
  if (sp->type == T_OBJECT) {
    object *ob = sp->u.ob;
    // A destructed object, or one with no connection, gives 0 rather than an address.
    if (!is_live(ob) || !ob->interactive) {
      put_number(num_arg, 0);
      return;
    }
    snprintf(text, sizeof text, "%s %d", query_ip_number(ob), ob->interactive->port);
  } else {
    // A socket number out of range yields the text " 0".
    get_socket_address(sp->u.number, text, sizeof text);
  }
  pop_n_elems(num_arg);
  push_string(text, STRING_MALLOC);
}

void f_dump_socket_status(int num_arg, int) {
  // The table goes to the command giver through add_message; the efun itself always returns 0.
  dump_socket_status();
  put_number(num_arg, 0);
}
