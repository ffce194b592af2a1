// Environments, inventories, actions and messages.
//
// The containment tree is made of plain links in the object records (`super`,
// `contains`, `next_inv`); an object is always first in its new environment's inventory.
// Light is summed upwards: `total_light` of an object is its own light plus that of
// everything inside it, so every change is added to the object and all environments
// above it.
//
// Action records are the `sentence` lists of the living objects that received them. They
// are not counted references to their owners, so every move drops the actions that the
// moved object and its old neighbours gave each other, and destruction drops the actions
// the object gave to anyone near it. Released records go to a free list.
//
// World code runs in the middle of most operations here (init, id, catch_tell, action
// functions, receive_message) and may move or destruct anything, including the objects
// being walked. A destructed object's record stays allocated until the backend's next
// pass, so a pointer to an object is safe for the rest of the evaluation; a pointer to an
// action record is not, and is only used again after checking it is still on its list.
#include "world/actions.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/debug.h"
#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/stralloc.h"
#include "world/mudlib_stats.h"
#include "world/object.h"

int tot_alloc_sentence;
char *last_verb;

namespace {

constexpr int VERB_BUFFER_SIZE = 100;
constexpr int MAX_PRINTABLE = 8192;
constexpr size_t MAX_COMMAND = 999;

// Released records, kept for reuse. The list is held outside the records so that they
// can be made out of bounds entirely while they wait (see free_sentence); it is never
// destroyed, so the records stay reachable to the end.
std::vector<sentence *> &sent_free() {
  static auto *list = new std::vector<sentence *>;
  return *list;
}
char verb_buffer[VERB_BUFFER_SIZE];

// Puts the command giver back on every way out of a scope.
struct giver_guard {
  object *saved = command_giver;
  ~giver_guard() { command_giver = saved; }
};

// A reference to a shared string for the length of a scope.
struct shared_hold {
  char *s;
  explicit shared_hold(char *text) : s(ref_string(text)) {}
  ~shared_hold() { free_string(s); }
  shared_hold(const shared_hold &) = delete;
  shared_hold &operator=(const shared_hold &) = delete;
};

// References to a list of objects for the length of a scope.
struct object_list_hold {
  std::vector<object *> obs;
  void add(object *ob) {
    add_ref(ob, "object_list_hold");
    obs.push_back(ob);
  }
  ~object_list_hold() {
    for (object *ob : obs) free_object(ob, "object_list_hold");
  }
};

bool is_living(const object *ob) { return ob->flags & O_ENABLE_COMMANDS; }
bool hears(const object *ob) { return is_living(ob) || ob->interactive; }

bool is_number_zero(const svalue *v) { return v && v->type == T_NUMBER && v->u.number == 0; }

bool is_avoided(const array *avoid, const object *ob) {
  if (!avoid) return false;
  for (uint32_t i = 0; i < avoid->size; i++)
    if (avoid->item[i].type == T_OBJECT && avoid->item[i].u.ob == ob) return true;
  return false;
}

// The verb buffer holds at most 99 characters.
void set_verb_buffer(const char *verb, size_t len) {
  if (len > VERB_BUFFER_SIZE - 1) len = VERB_BUFFER_SIZE - 1;
  memcpy(verb_buffer, verb, len);
  verb_buffer[len] = '\0';
}

bool on_list(const object *holder, const sentence *p) {
  for (const sentence *s = holder->sentence; s; s = s->next)
    if (s == p) return true;
  return false;
}

void free_sentence_list(object *ob) {
  while (sentence *s = ob->sentence) {
    ob->sentence = s->next;
    free_sentence(s);
  }
}

// Drops, in both directions, the actions that item and `other` gave each other. The
// living flag is not consulted: an object that stopped being living still holds the
// actions it received, and they must not outlive the relation that allowed them.
void unlink_actions_between(object *item, object *other) {
  remove_sent(other, item);
  remove_sent(item, other);
}

void init_with_giver(object *ob, object *giver) {
  command_giver = giver;
  apply("init", ob, 0);
}

// The init calls of a move, in their fixed order, each with the command giver the order
// says; the caller restores it.
void call_inits(object *item, object *dest) {
  if (is_living(item)) {
    init_with_giver(dest, item);
    if ((dest->flags & O_DESTRUCTED) || item->super != dest) return;
  }
  object *next;
  for (object *ob = dest->contains; ob; ob = next) {
    next = ob->next_inv;
    if (ob == item) continue;
    if (ob->flags & O_DESTRUCTED) error("An object was destructed at call of %s()\n", "init");
    if (is_living(ob)) {
      init_with_giver(item, ob);
      if (item->super != dest) return;
    }
    if (item->flags & O_DESTRUCTED)
      error("The object to be moved was destructed at call of %s()\n", "init");
    if (is_living(item)) {
      init_with_giver(ob, item);
      if (item->super != dest) return;
    }
  }
  if (dest->flags & O_DESTRUCTED)
    error("The destination to move to was destructed at call of %s()\n", "init");
  if (is_living(dest)) init_with_giver(item, dest);
}

bool action_matches(const sentence *s, const std::string &cmd, const char *shared_verb) {
  if (s->flags & (V_SHORT | V_NOSPACE)) return strncmp(cmd.c_str(), s->verb, strlen(s->verb)) == 0;
  return s->verb[0] == '\0' || s->verb == shared_verb;
}

// Tells every object of an inventory that hears and is not avoided, stopping when the
// telling destructs the object told.
void tell_inventory(object *first, const object *skip, const char *text, array *avoid) {
  for (object *ob = first; ob; ob = ob->next_inv) {
    if (ob == skip || !hears(ob) || is_avoided(avoid, ob)) continue;
    tell_object(ob, text);
    if (ob->flags & O_DESTRUCTED) break;
  }
}

// Numbers and floats as messages show them; false for any other value.
constexpr size_t NUMBER_TEXT_SIZE = 2048;
bool number_text(const svalue *v, char (&buf)[NUMBER_TEXT_SIZE]) {
  if (v->type == T_NUMBER)
    snprintf(buf, sizeof buf, "%d", v->u.number);
  else if (v->type == T_FLOAT)
    snprintf(buf, sizeof buf, "%g", static_cast<double>(v->u.real));
  else
    return false;
  return true;
}

// The n-th object of a list that answers `id` for the text ("coin 3": the third coin).
object *object_present2(const char *text, object *ob) {
  std::string name = text;
  int count = 0;
  size_t digits = name.size();
  while (digits > 0 && isdigit(static_cast<unsigned char>(name[digits - 1]))) digits--;
  if (digits < name.size() && digits > 1 && name[digits - 1] == ' ') {
    count = atoi(name.c_str() + digits) - 1;
    name.resize(digits - 1);
  }
  for (; ob; ob = ob->next_inv) {
    push_string(name.c_str(), STRING_MALLOC);
    svalue *ret = apply("id", ob, 1);
    if (ob->flags & O_DESTRUCTED) return nullptr;
    if (!ret || is_number_zero(ret)) continue;
    if (count-- > 0) continue;
    return ob;
  }
  return nullptr;
}

} // namespace

// ---- Action records ----

sentence *alloc_sentence() {
  sentence *p;
  if (!sent_free().empty()) {
    p = sent_free().back();
    sent_free().pop_back();
    ASAN_UNPOISON_MEMORY_REGION(p, sizeof(sentence));
  } else {
    p = static_cast<sentence *>(xalloc(sizeof(sentence)));
    tot_alloc_sentence++;
  }
  *p = {};
  return p;
}

void free_sentence(sentence *p) {
  if (p->verb) free_string(p->verb);
  if (p->function) free_string(p->function);
  *p = {};
  sent_free().push_back(p);
  // A waiting record is out of bounds, so the address sanitizer reports the use of a
  // stale pointer to it as it would a use after free.
  ASAN_POISON_MEMORY_REGION(p, sizeof(sentence));
}

// ---- Moving and light ----

void add_light(object *ob, int n) {
  if (n == 0) return;
  for (; ob; ob = ob->super) ob->total_light += n;
}

void move_object(object *item, object *dest) {
  if (item != current_object) error("move_object(): can't move anything other than this_object()\n");
  for (object *o = dest; o; o = o->super)
    if (o == item) error("Can't move object inside itself.\n");
  if (item->shadowing) error("Can't move an object that is shadowing.\n");

  add_light(dest, item->total_light);
  if (object *env = item->super) {
    unlink_actions_between(item, env);
    add_light(env, -item->total_light);
    object **link = nullptr;
    for (object **p = &env->contains; *p; p = &(*p)->next_inv) {
      if (*p == item)
        link = p;
      else
        unlink_actions_between(item, *p);
    }
    if (!link) fatal("Failed to find object %s in super list of %s.\n", item->name, env->name);
    *link = item->next_inv;
  }
  item->next_inv = dest->contains;
  dest->contains = item;
  item->super = dest;

  giver_guard restore;
  call_inits(item, dest);
}

// ---- Registering and removing actions ----

void add_action(const char *function, const char *verb, int flags) {
  if (function[0] == ':') error("Illegal function name: %s\n", function);
  if (current_object->flags & O_DESTRUCTED) return;
  object *owner = current_object;
  if (owner->shadowing) {
    while (owner->shadowing) owner = owner->shadowing;
    if (is_static(function, owner)) return;
  }
  object *giver = command_giver;
  if (!is_live(giver)) return;
  // Only the neighbourhood the moves keep track of: the giver itself, its environment,
  // an object beside it (in a real environment) or one it carries.
  if (owner != giver && owner != giver->super && owner->super != giver &&
      !(owner->super && owner->super == giver->super))
    return;
  if (d_flag > 1) debug_message("--Add action %s\n", function);
  sentence *p = alloc_sentence();
  p->verb = verb ? make_shared_string(verb) : nullptr;
  p->ob = owner;
  p->function = make_shared_string(function);
  p->flags = flags;
  p->next = giver->sentence;
  giver->sentence = p;
}

int remove_action(const char *function, const char *verb) {
  object *holder = command_giver ? command_giver : current_object;
  if (!holder) return 0;
  for (sentence **link = &holder->sentence; *link; link = &(*link)->next) {
    sentence *s = *link;
    if (s->ob == current_object && strcmp(s->function, function) == 0 && s->verb &&
        strcmp(s->verb, verb) == 0) {
      *link = s->next;
      free_sentence(s);
      return 1;
    }
  }
  return 0;
}

void remove_sent(object *owner, object *from) {
  for (sentence **link = &from->sentence; *link;) {
    sentence *s = *link;
    if (s->ob != owner) {
      link = &s->next;
      continue;
    }
    if (d_flag > 1) debug_message("--Unlinking sentence %s\n", s->function);
    *link = s->next;
    free_sentence(s);
  }
}

void remove_all_sent(object *ob) {
  if (object *env = ob->super) {
    remove_sent(ob, env);
    for (object *o = env->contains; o; o = o->next_inv)
      if (o != ob) remove_sent(ob, o);
  }
  // Whatever could not be moved out before the inventory was cleared.
  for (object *o = ob->contains; o; o = o->next_inv) remove_sent(ob, o);
  free_sentence_list(ob);
}

// ---- The command parser ----

// Walks the command giver's actions, newest first, calling each that matches until one
// returns something other than the number 0. An action function may change the list it
// was found on, so the walk only goes on from a record it finds on the list again.
int user_parser(const char *command) {
  object *giver = command_giver;
  if (!is_live(giver)) return 0;
  if (d_flag > 1) debug_message("cmd [%s]: %s\n", giver->name, command);
  std::string cmd = command;
  while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  if (cmd.empty()) return 0;
  size_t verb_len = std::min(cmd.find(' '), cmd.size());
  const char *shared_verb = findstring(cmd.substr(0, verb_len).c_str());
  set_verb_buffer(cmd.c_str(), verb_len);

  sentence *s = giver->sentence;
  while (s) {
    if (!s->verb) error("No action linked to verb.\n");
    if (!action_matches(s, cmd, shared_verb)) {
      s = s->next;
      continue;
    }
    object *owner = s->ob;
    if (d_flag > 1) debug_message("Local command %s on %s\n", s->function, owner->name);
    if (s->verb[0]) set_verb_buffer(s->verb, strlen(s->verb));
    last_verb = verb_buffer;
    // The call may release the record (and with it the function name).
    shared_hold function(s->function);
    object *saved_current = current_object;
    if (!current_object) current_object = owner;
    object *running = current_object;
    object *owner_env = owner->super;
    int num_arg = 0;
    if (s->flags & V_NOSPACE) {
      push_string(cmd.c_str() + strlen(s->verb), STRING_MALLOC);
      num_arg = 1;
    } else if (verb_len < cmd.size()) {
      push_string(cmd.c_str() + verb_len + 1, STRING_MALLOC);
      num_arg = 1;
    }
    // The call may release this record: from here on it is only compared, never read,
    // until it is found on the list again.
    const sentence *current = s;
    s = nullptr;
    svalue *ret = apply(function.s, owner, num_arg);
    bool found = ret != nullptr;
    bool zero = is_number_zero(ret);

    if ((!found || zero) && owner->super != owner_env) {
      fprintf(stderr, "** Check '%s' as a possible attempted breach of security **\n", owner->name);
      current_object = saved_current;
      last_verb = nullptr;
      break;
    }
    bool restart = false;
    if (running->flags & O_DESTRUCTED) {
      if (!command_giver) {
        current_object = saved_current;
        last_verb = nullptr;
        return 1;
      }
      restart = true;
    }
    current_object = saved_current;
    last_verb = nullptr;
    if (!zero) {
      if (is_live(command_giver) && command_giver->interactive && !(command_giver->flags & O_IS_WIZARD))
        add_moves(owner->stats, 1);
      if (!found) add_message("Error: action %s not found.\n", function.s);
      return 1;
    }
    if (restart) {
      // The object that ran the action has gone, and with it its actions: start again
      // after the first entry of the command giver's present list.
      giver = command_giver;
      s = giver->sentence ? giver->sentence->next : nullptr;
    } else if (is_live(giver) && on_list(giver, current)) {
      s = current->next;
    } else {
      break; // the action was removed or its holder moved on: nothing safe to go on with
    }
  }
  notify_no_command();
  return 0;
}

int command_for_object(const char *command, object *ob) {
  if (strlen(command) > MAX_COMMAND) error("Too long command.\n");
  if (!ob) ob = current_object;
  if (!is_live(ob)) return 0;
  int budget_before = eval_cost;
  if (!parse_command(command, ob)) return 0;
  return budget_before - eval_cost;
}

void enable_commands(int flag) {
  object *ob = current_object;
  if (ob->flags & O_DESTRUCTED) return;
  if (d_flag > 1) debug_message("Enable commands %s (ref %d)\n", ob->name, ob->ref);
  if (flag) {
    ob->flags |= O_ENABLE_COMMANDS;
    command_giver = ob;
    return;
  }
  if (is_living(ob) && ob->super) {
    remove_sent(ob, ob->super);
    for (object *o = ob->super->contains; o; o = o->next_inv)
      if (o != ob && is_living(o)) remove_sent(ob, o);
  }
  ob->flags &= static_cast<uint16_t>(~O_ENABLE_COMMANDS);
  command_giver = nullptr;
}

// ---- Inventory ----

object *object_present(const svalue *v, object *ob) {
  bool specific = ob != nullptr;
  if (!specific) ob = current_object;
  if (!is_live(ob)) return nullptr;
  if (v->type == T_OBJECT) {
    object *item = v->u.ob;
    if (specific) return item->super == ob ? item : nullptr;
    if (item->super == ob || (item->super && item->super == ob->super)) return item;
    return nullptr;
  }
  if (object *found = object_present2(v->u.string, ob->contains)) return found;
  if (specific || !ob->super) return nullptr;
  object *env = ob->super;
  push_string(v->u.string, STRING_MALLOC);
  svalue *ret = apply("id", env, 1);
  if (env->flags & O_DESTRUCTED) return nullptr;
  if (ret && !is_number_zero(ret)) return env;
  return object_present2(v->u.string, env->contains);
}

object *environment(const svalue *v) {
  object *ob = v ? v->u.ob : current_object;
  if (!v && !ob) return nullptr;
  if (v && v->type != T_OBJECT) return nullptr;
  if (!is_live(ob)) return nullptr;
  return ob->super;
}

object *first_inventory(const svalue *v) {
  object *ob = nullptr;
  if (v->type == T_OBJECT) {
    ob = is_live(v->u.ob) ? v->u.ob : nullptr;
  } else if (v->type == T_STRING) {
    ob = find_object(v->u.string);
    if (ob && !object_visible(ob)) ob = nullptr;
  }
  if (!ob) error("first_inventory(): bad arg 1\n");
  for (object *o = ob->contains; o; o = o->next_inv)
    if (object_visible(o)) return o;
  return nullptr;
}

// ---- Messages ----

void check_legal_string(const char *text) {
  if (strlen(text) >= MAX_PRINTABLE) error("Printable strings limited to length of %d.\n", MAX_PRINTABLE);
}

void tell_npc(object *ob, const char *text) {
  push_string(text, STRING_MALLOC);
  apply("catch_tell", ob, 1);
}

void tell_object(object *ob, const char *text) {
  if (!is_live(ob)) {
    giver_guard restore;
    command_giver = nullptr;
    add_message("%s", text);
    return;
  }
  if (!ob->interactive) {
    tell_npc(ob, text);
    return;
  }
  giver_guard restore;
  command_giver = ob;
  add_message("%s", text);
}

void say(const svalue *message, array *avoid) {
  check_legal_string(message->u.string);
  giver_guard restore;
  object *speaker;
  if (is_living(current_object)) {
    speaker = command_giver = current_object;
  } else {
    speaker = command_giver ? command_giver : current_object;
  }
  const char *text = message->u.string;
  if (object *env = speaker->super) {
    if (hears(env) && !is_avoided(avoid, env)) tell_object(env, text);
    // The environment (or the speaker) may have moved on while being told.
    if (speaker->super == env) tell_inventory(env->contains, speaker, text, avoid);
  }
  tell_inventory(speaker->contains, speaker, text, avoid);
}

void tell_room(object *room, const svalue *value, array *avoid) {
  char buf[NUMBER_TEXT_SIZE];
  const char *text = buf;
  if (value->type == T_STRING)
    text = value->u.string;
  else if (value->type == T_OBJECT)
    text = value->u.ob->name;
  else if (!number_text(value, buf))
    error("Bad arg 2 to tell_room()\n");
  check_legal_string(text);
  tell_inventory(room->contains, nullptr, text, avoid);
}

void shout_string(const char *text) {
  check_legal_string(text);
  // The hearers are chosen first: telling runs world code that may make, move and
  // destruct objects, which would leave a walk of the object list in another list.
  object_list_hold hearers;
  for (object *ob = obj_list; ob; ob = ob->next_all)
    if (is_living(ob) && ob->super && ob != command_giver) hearers.add(ob);
  for (object *ob : hearers.obs)
    if (is_live(ob)) tell_object(ob, text);
}

void do_write(const svalue *value) {
  char buf[NUMBER_TEXT_SIZE];
  const char *text = buf;
  switch (value->type) {
  case T_STRING:
    text = value->u.string;
    check_legal_string(text);
    break;
  case T_OBJECT:
    snprintf(buf, sizeof buf, "OBJ(%s)", value->u.ob->name);
    break;
  case T_NUMBER:
  case T_FLOAT:
    number_text(value, buf);
    break;
  case T_ARRAY:
    text = "<ARRAY>";
    break;
  case T_MAPPING:
    text = "<MAPPING>";
    break;
  case T_FUNCTION:
    text = "<FUNCTION>";
    break;
  case T_BUFFER:
    text = "<BUFFER>";
    break;
  case T_INVALID:
    text = "<NULL>";
    break;
  default:
    text = "<UNKNOWN>";
  }
  giver_guard restore;
  if (!command_giver && current_object && current_object->shadowing) command_giver = current_object;
  // A shadow's output goes to the object it shadows.
  if (command_giver)
    while (command_giver->shadowing) command_giver = command_giver->shadowing;
  add_message("%s", text);
}

void do_message(const char *message_class, const char *message, array *targets, array *avoid,
                int recurse) {
  check_legal_string(message);
  // The targets are resolved first (loading named ones); the list holds them while
  // receive_message runs world code.
  object_list_hold list;
  for (uint32_t i = 0; i < targets->size; i++) {
    const svalue *t = &targets->item[i];
    object *ob = nullptr;
    if (t->type == T_OBJECT) {
      ob = t->u.ob;
    } else if (t->type == T_STRING) {
      ob = find_object(t->u.string);
      if (ob && !object_visible(ob)) ob = nullptr;
    }
    if (is_live(ob)) list.add(ob);
  }
  for (object *ob : list.obs) {
    if (!is_live(ob)) continue;
    if (hears(ob)) {
      if (is_avoided(avoid, ob)) continue;
      push_string(message_class, STRING_MALLOC);
      push_string(message, STRING_MALLOC);
      apply("receive_message", ob, 2);
    } else if (recurse) {
      int n = 0;
      for (object *o = ob->contains; o; o = o->next_inv) n++;
      if (n == 0) continue;
      array *inside = allocate_array(n);
      push_vector(inside); // the stack holds it while the inventory is told
      inside->ref--;
      int i = 0;
      for (object *o = ob->contains; o && i < n; o = o->next_inv, i++) {
        inside->item[i] = {T_OBJECT, 0, {.ob = o}};
        add_ref(o, "do_message");
      }
      do_message(message_class, message, inside, avoid, 0);
      pop_stack();
    }
  }
}
