// The efuns of users and connections. Each replaces its arguments on the value stack by
// exactly one result.
#include "interpreter/efuns_users.h"

#include <cstring>
#include <vector>

#include "core/malloc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "net/telnet_options.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "world/actions.h"
#include "world/object.h"

namespace {

constexpr int MAX_PRINTABLE = 8192; // texts written to a user stay below this length

void put_string(int num_arg, const char *text) {
  pop_n_elems(num_arg);
  if (text)
    push_string(text, STRING_MALLOC);
  else
    push_number(0);
}

// input_to and get_char: (function, [flags], extra arguments...). A number second
// argument is the flags and is not passed on.
void request_input(int num_arg, bool single) {
  svalue *arg = sp - num_arg + 1;
  if (!is_live(command_giver) || !is_live(current_object)) {
    pop_n_elems(num_arg);
    push_number(0);
    return;
  }
  int flags = 0, first_extra = 1;
  if (num_arg > 1 && arg[1].type == T_NUMBER) {
    flags = arg[1].u.number;
    first_extra = 2;
  }
  sentence *request = alloc_sentence();
  request->function = make_shared_string(arg[0].u.string);
  request->ob = current_object;
  add_ref(current_object, "input_to");
  int result = set_call(command_giver, request, flags, single);
  if (result) {
    int extra = num_arg - first_extra;
    if (extra > 0) {
      interactive *ip = command_giver->interactive;
      ip->carryover = static_cast<svalue *>(xalloc(sizeof(svalue) * static_cast<size_t>(extra)));
      for (int i = 0; i < extra; i++) assign_svalue_no_free(&ip->carryover[i], &arg[first_extra + i]);
      ip->num_carry = extra;
    }
  } else {
    free_sentence(request);
    free_object(current_object, "input_to");
  }
  pop_n_elems(num_arg);
  push_number(result);
}

void set_wizard(bool on) {
  int result = 0;
  if (is_live(current_object) && current_object->interactive) {
    if (on)
      current_object->flags |= O_IS_WIZARD;
    else
      current_object->flags &= static_cast<uint16_t>(~O_IS_WIZARD);
    result = 1;
  }
  push_number(result);
}

} // namespace

void f_users(int, int) {
  // Whether hidden users may be seen is asked once, before the list is built, so that
  // the master's answer cannot change the slots under the walk.
  bool see_hidden = false;
  for (int i = 0; i < user_slots_in_use; i++)
    if (all_users[i] && (all_users[i]->ob->flags & O_HIDDEN)) {
      see_hidden = object_visible(all_users[i]->ob);
      break;
    }
  std::vector<object *> list;
  for (int i = 0; i < user_slots_in_use; i++)
    if (interactive *ip = all_users[i]; ip && (see_hidden || !(ip->ob->flags & O_HIDDEN)))
      list.push_back(ip->ob);
  array *v = allocate_array(static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); i++) {
    v->item[i] = {T_OBJECT, 0, {.ob = list[i]}};
    add_ref(list[i], "users");
  }
  push_vector(v);
  v->ref--;
}

void f_input_to(int num_arg, int) { request_input(num_arg, false); }

void f_get_char(int num_arg, int) { request_input(num_arg, true); }

void f_snoop(int num_arg, int) {
  svalue *arg = sp - num_arg + 1;
  bool ok = false;
  if (command_giver) {
    if (num_arg == 1)
      ok = new_set_snoop(arg[0].u.ob, nullptr);
    else
      ok = new_set_snoop(arg[0].u.ob, arg[1].u.ob);
  }
  object *result = ok && is_live(sp->u.ob) ? sp->u.ob : nullptr;
  put_object(num_arg, result);
}

void f_query_snoop(int, int) { put_object(1, query_snoop(sp->u.ob)); }

void f_query_snooping(int, int) { put_object(1, query_snooping(sp->u.ob)); }

void f_exec(int, int) {
  int result = replace_interactive(sp[-1].u.ob, sp->u.ob);
  pop_n_elems(2);
  push_number(result);
}

void f_query_idle(int, int) {
  int idle = query_idle(sp->u.ob);
  pop_stack();
  push_number(idle);
}

void f_query_ip_name(int num_arg, int) {
  put_string(num_arg, query_ip_name(num_arg ? sp->u.ob : nullptr));
}

void f_query_ip_number(int num_arg, int) {
  put_string(num_arg, query_ip_number(num_arg ? sp->u.ob : nullptr));
}

// send_gmcp(package, data, [user]): to this_player() unless a user is named; 1 when the
// message went out, 0 when that user's client has not agreed to GMCP.
void f_send_gmcp(int num_arg, int) {
  svalue *arg = sp - num_arg + 1;
  object *ob = num_arg > 2 && arg[2].type == T_OBJECT ? arg[2].u.ob : command_giver;
  int sent = send_gmcp(ob, arg[0].u.string, arg[1].u.string);
  pop_n_elems(num_arg);
  push_number(sent);
}

void f_query_host_name(int, int) { put_string(0, query_host_name()); }

void f_enable_wizard(int, int) { set_wizard(true); }

void f_disable_wizard(int, int) { set_wizard(false); }

void f_receive(int, int) {
  int result = 0;
  if (is_live(current_object) && current_object->interactive) {
    if (strlen(sp->u.string) >= MAX_PRINTABLE)
      error("Printable strings limited to length of %d.\n", MAX_PRINTABLE);
    object *saved = command_giver;
    command_giver = current_object;
    add_message("%s", sp->u.string);
    command_giver = saved;
    result = 1;
  }
  pop_stack();
  push_number(result);
}
