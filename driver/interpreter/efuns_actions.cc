// The efuns of environments, actions and messages. Each takes its arguments from the
// value stack and leaves exactly one result in their place; the work is done by
// world/actions.
#include "interpreter/efuns_actions.h"

#include "core/config.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "world/actions.h"
#include "world/object.h"

namespace {

// The object a value names: an object, or a file name (loaded when needed). Null when it
// is missing, destructed or hidden from the current object.
object *named_object(const svalue *v) {
  object *ob = nullptr;
  if (v->type == T_OBJECT)
    ob = v->u.ob;
  else if (v->type == T_STRING)
    ob = find_object(v->u.string);
  if (!is_live(ob) || !object_visible(ob)) return nullptr;
  return ob;
}

// A single object in an "objects to leave out" argument becomes a one-element array, in
// place on the stack.
array *as_array(svalue *v) {
  if (v->type == T_ARRAY) return v->u.vec;
  array *one = allocate_array(1);
  one->item[0] = *v; // the reference moves into the array
  *v = {T_ARRAY, 0, {.vec = one}};
  return one;
}

} // namespace

// With one argument the current object moves; the destination is always the last argument, so
// arg[num_arg - 1] picks it in both forms.
void f_move_object(int num_arg, int) {
  svalue *arg = sp - num_arg + 1;
  object *item = current_object;
  if (num_arg == 2) {
    item = named_object(&arg[0]);
    if (!item) error("move_object(): can't move non-existent object\n");
  }
  object *dest = named_object(&arg[num_arg - 1]);
  if (!dest) error("move_object failed: could not find destination\n");
  // Only here is item checked for destruction, because with one argument it is the current object,
  // which named_object never looked at.
  if (item->flags & O_DESTRUCTED) error("move_object(): can't move a destructed object\n");
  move_object(item, dest);
  put_number(num_arg, 0);
}

void f_environment(int num_arg, int) {
  object *env = environment(num_arg ? sp : nullptr);
  put_object(num_arg, env);
}

void f_first_inventory(int num_arg, int) { put_object(num_arg, first_inventory(sp)); }

void f_next_inventory(int num_arg, int) {
  object *ob = sp->u.ob->next_inv;
  while (ob && !object_visible(ob)) ob = ob->next_inv;
  put_object(num_arg, ob);
}

void f_present(int num_arg, int) {
  svalue *arg = sp - num_arg + 1;
  object *result = nullptr;
  // A second argument that is no longer live gives 0 without any search, rather than falling back
  // to the one-argument form.
  if (num_arg == 1)
    result = object_present(&arg[0], nullptr);
  else if (is_live(arg[1].u.ob))
    result = object_present(&arg[0], arg[1].u.ob);
  put_object(num_arg, result);
}

void f_set_light(int num_arg, int) {
  add_light(current_object, sp->u.number);
  // The total is read from the outermost container, so a light in a bag in a room reports the
  // room's total, not the bag's.
  object *top = current_object;
  while (top->super) top = top->super;
  put_number(num_arg, top->total_light);
}

void f_add_action(int num_arg, int instruction) {
  svalue *arg = sp - num_arg + 1;
  int flags = 0;
  // Only the optional flags argument is type-checked here; the verb and function arguments are
  // used as strings directly.
  if (num_arg == 3) {
    if (arg[2].type != T_NUMBER) bad_argument(&arg[2], T_NUMBER, 3, instruction);
    flags = arg[2].u.number;
  }
  add_action(arg[0].u.string, arg[1].u.string, flags);
  put_number(num_arg, 0);
}

void f_remove_action(int num_arg, int) {
  put_number(num_arg, remove_action(sp[-1].u.string, sp->u.string));
}

void f_query_verb(int, int) {
  if (last_verb)
    push_string(last_verb, STRING_SHARED);
  else
    push_number(0);
}

void f_command(int num_arg, int) {
  svalue *arg = sp - num_arg + 1;
  // A second argument is accepted only when it is the current object, so command() never runs a
  // command on behalf of another object.
  if (num_arg == 2 && arg[1].u.ob != current_object)
    error("Use command(cmd) or command(cmd, this_object()).\n");
  put_number(num_arg, command_for_object(arg[0].u.string, nullptr));
}

void f_commands(int, int) {
  object *ob = current_object;
  int n = 0;
  for (const sentence *s = ob->sentence; s; s = s->next)
    if (s->verb) n++;
  // The count is clamped so the result never exceeds max_array_size; the loop's i < n then stops
  // once that many entries are filled.
  if (n > max_array_size) n = max_array_size;
  array *v = allocate_array(n);
  push_vector(v); // the stack holds it from here on
  // push_vector holds a reference of its own, so dropping the creator's leaves the stack as the
  // only owner, and an error raised while filling frees the partial array.
  v->ref--;
  int i = 0;
  for (const sentence *s = ob->sentence; s && i < n; s = s->next) {
    if (!s->verb) continue;
    array *entry = allocate_array(3);
    v->item[i++] = {T_ARRAY, 0, {.vec = entry}};
    entry->item[0] = {T_STRING, STRING_SHARED, {.string = ref_string(s->verb)}};
    entry->item[1] = {T_NUMBER, 0, {.number = s->flags}};
    // An action whose object is gone keeps the third slot as the new array left it.
    if (is_live(s->ob)) {
      entry->item[2] = {T_OBJECT, 0, {.ob = s->ob}};
      add_ref(s->ob, "commands");
    }
  }
}

void f_enable_commands(int, int) {
  enable_commands(1);
  push_number(1);
}

void f_disable_commands(int, int) {
  enable_commands(0);
  push_number(0);
}

void f_notify_fail(int num_arg, int) {
  object *giver = command_giver;
  // Only a live, interactive command giver stores the message; in every case the efun returns 0.
  if (is_live(giver) && giver->interactive) {
    interactive *ip = giver->interactive;
    // The new shared copy is made before the old message is freed, so the message is replaced only
    // after the copy is ready.
    char *text = make_shared_string(sp->u.string);
    if (ip->default_err_message) free_string(ip->default_err_message);
    ip->default_err_message = text;
  }
  put_number(num_arg, 0);
}

void f_say(int num_arg, int) {
  svalue *arg = sp - num_arg + 1;
  // as_array rewrites the stack slot, so a single object to avoid is released with the arguments.
  array *avoid = num_arg == 2 ? as_array(&arg[1]) : nullptr;
  say(&arg[0], avoid);
  put_number(num_arg, 0);
}

void f_shout(int num_arg, int) {
  shout_string(sp->u.string);
  put_number(num_arg, 0);
}

void f_write(int num_arg, int) {
  do_write(sp);
  put_number(num_arg, 0);
}

void f_tell_object(int num_arg, int) {
  check_legal_string(sp->u.string);
  tell_object(sp[-1].u.ob, sp->u.string);
  put_number(num_arg, 0);
}

void f_tell_room(int num_arg, int instruction) {
  svalue *arg = sp - num_arg + 1;
  object *room = named_object(&arg[0]);
  if (!room) error("Bad argument 1 to tell_room()\n");
  array *avoid = nullptr;
  if (num_arg == 3) {
    // Unlike say() and message(), tell_room() takes no single object here: anything but an array
    // is a bad argument.
    if (arg[2].type != T_ARRAY) bad_argument(&arg[2], T_ARRAY, 3, instruction);
    avoid = arg[2].u.vec;
  }
  tell_room(room, &arg[1], avoid);
  put_number(num_arg, 0);
}

void f_message(int num_arg, int instruction) {
  svalue *arg = sp - num_arg + 1;
  array *avoid = nullptr;
  if (num_arg == 4) {
    // An object or array names the objects to leave out, 0 means none, and any other value is a
    // bad argument.
    if (arg[3].type == T_OBJECT || arg[3].type == T_ARRAY)
      avoid = as_array(&arg[3]);
    else if (!(arg[3].type == T_NUMBER && arg[3].u.number == 0))
      bad_argument(&arg[3], T_OBJECT | T_ARRAY, 4, instruction);
  }
  svalue *target = &arg[2];
  const char *message = arg[1].u.string;
  if (target->type == T_NUMBER && target->u.number == 0) {
    check_legal_string(message);
    // The "%s" format keeps any % in the message from being read as a format directive.
    add_message("%s", message);
  } else if (target->type == T_OBJECT || target->type == T_STRING || target->type == T_ARRAY) {
    // A single object or a string target becomes a one-element array in its stack slot, so the
    // arguments' pop releases it.
    do_message(arg[0].u.string, message, as_array(target), avoid, 1);
  } else {
    error("Bad argument 3 to message()\n");
  }
  put_number(num_arg, 0);
}
