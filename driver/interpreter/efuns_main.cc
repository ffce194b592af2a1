// The efun table, the argument reporters, and the efuns the machine needs for calls,
// callers and control.
#include "interpreter/efuns_main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_objects.h"
#include "interpreter/efuns_strings.h"
#include "interpreter/efuns_users.h"
// (each family of efuns adds its header here)
#include "world/dumpstat.h"
#include "world/mudlib_stats.h"
#include "world/replace_program.h"
#include "world/uid.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "world/object.h"

// ---- Argument reporters ----

void bad_arg(int arg, int instruction) {
  error("Bad argument %d to %s()\n", arg, query_instr_name(instruction));
}

void bad_argument(const svalue *value, int expected_mask, int arg, int instruction) {
  static const struct {
    int tag;
    const char *name;
  } names[] = {{T_NUMBER, "number"},   {T_STRING, "string"},     {T_ARRAY, "array"},
               {T_OBJECT, "object"},   {T_MAPPING, "mapping"},   {T_FUNCTION, "function"},
               {T_FLOAT, "float"},     {T_BUFFER, "buffer"}};
  char head[128];
  snprintf(head, sizeof head, "Bad argument %d to %s()\nExpected: ", arg, query_instr_name(instruction));
  std::string text = head;
  bool first = true;
  for (const auto &n : names) {
    if (!(expected_mask & n.tag)) continue;
    if (!first) text += " or ";
    text += n.name;
    first = false;
  }
  text += " Got: ";
  // The printed form can raise (a value nested too deep); the text is then released.
  struct heap_text {
    char *p;
    int size = 300;
    heap_text() : p(static_cast<char *>(xalloc(300))) { p[0] = '\0'; }
    ~heap_text() { xfree(p); }
  } printed;
  svalue_to_string(value, &printed.p, &printed.size, 0, 0, 0);
  text += printed.p;
  text += ".\n";
  char *message = static_cast<char *>(xalloc(text.size() + 1));
  memcpy(message, text.c_str(), text.size() + 1);
  error_needs_free(message);
}

// ---- Calls, callers and control ----

void f_simul_efun(int num_arg, int) { call_simul_efun(num_arg); }

void f_call_other(int num_arg, int) {
  svalue *arg = sp - num_arg + 1;
  if (current_object && (current_object->flags & O_DESTRUCTED)) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  const char *fun;
  if (arg[1].type == T_STRING) {
    fun = arg[1].u.string;
  } else {
    // ({ name, extra arguments... }): the extras follow the given arguments.
    array *v = arg[1].u.vec;
    check_for_destr(v);
    if (v->size == 0 || v->item[0].type != T_STRING)
      error("call_other: 1st elem of array for arg 2 must be a string\n");
    fun = v->item[0].u.string;
    check_stack_room(static_cast<int>(v->size) - 1);
    for (uint32_t i = 1; i < v->size; i++) push_svalue(&v->item[i]);
    num_arg += static_cast<int>(v->size) - 1;
  }
  if (strchr(fun, ':')) error("Illegal function name in call_other: %s\n", fun);

  if (arg[0].type == T_ARRAY) {
    array *results = call_all_other(arg[0].u.vec, fun, num_arg - 2);
    pop_n_elems(2);
    *++sp = {T_ARRAY, 0, {.vec = results}};
    return;
  }
  object *ob;
  if (arg[0].type == T_OBJECT) {
    ob = arg[0].u.ob;
  } else {
    ob = find_object(arg[0].u.string);
    if (!ob || !object_visible(ob)) error("call_other() couldn't find object\n");
  }
  call_origin = ORIGIN_CALL_OTHER;
  if (!(ob->flags & O_DESTRUCTED) && apply_low(fun, ob, num_arg - 2)) {
    // [target, function, result]: the result takes the target's place.
    svalue result = *sp--;
    pop_n_elems(2);
    *++sp = result;
    return;
  }
  call_origin = 0;
  pop_n_elems(static_cast<int>(sp - arg) + 1);
  push_undefined();
}

void f_this_object(int, int) {
  if (current_object && !(current_object->flags & O_DESTRUCTED))
    push_object(current_object);
  else
    push_number(0);
}

static bool live(const object *ob) { return ob && !(ob->flags & O_DESTRUCTED); }

void f_this_player(int num_arg, int) {
  object *ob = nullptr;
  if (num_arg) {
    pop_stack();
    if (live(current_interactive)) ob = current_interactive;
  }
  if (!ob && live(command_giver)) ob = command_giver;
  if (ob)
    push_object(ob);
  else
    push_number(0);
}

void f_previous_object(int num_arg, int) {
  int n = 0;
  if (num_arg) n = (sp--)->u.number;
  if (n < -1) error("Illegal negative argument to previous_object()\n");
  if (n >= 0) {
    object *ob = previous_object_at(n);
    if (ob)
      push_object(ob);
    else
      push_number(0);
    return;
  }
  // -1: previous_ob, then the previous object of every extern frame, top down.
  int frames = 0;
  for (const control_frame *p = csp; p > control_stack_area; p--) frames += p->extern_call != 0;
  array *v = allocate_array(1 + frames);
  uint32_t k = 0;
  auto add = [&](object *ob) {
    if (!live(ob)) return;
    v->item[k++] = {T_OBJECT, 0, {.ob = ob}};
    add_ref(ob, "previous_object");
  };
  add(previous_ob);
  for (const control_frame *p = csp; p > control_stack_area; p--)
    if (p->extern_call) add(p->prev_ob);
  push_vector(v);
  v->ref--;
}

void f_origin(int, int) { push_number(caller_type); }

void f_function_exists(int, int) {
  const char *name = function_exists(sp[-1].u.string, sp->u.ob);
  if (!name) {
    pop_n_elems(2);
    push_number(0);
    return;
  }
  // "/" and the program's name without its extension.
  std::string text = std::string("/") + name;
  size_t dot = text.rfind('.');
  if (dot != std::string::npos) text.erase(dot);
  pop_n_elems(2);
  push_string(text.c_str(), STRING_MALLOC);
}

// Holds a reference to an object across calls that may destruct it.
struct object_hold {
  object *ob;
  explicit object_hold(object *o) : ob(o) { add_ref(ob, "object_hold"); }
  ~object_hold() { free_object(ob, "object_hold"); }
};

void f_shadow(int, int) {
  object *ob = sp[-1].u.ob;
  int flag = sp->u.number;
  object *result;
  if (flag) {
    if (ob == current_object) error("shadow: Can't shadow self\n");
    object_hold hold(ob);
    object_hold self(current_object);
    if (validate_shadowing(ob) && live(current_object) && live(ob)) {
      object *end = ob;
      while (end->shadowed) end = end->shadowed;
      current_object->shadowing = end;
      end->shadowed = current_object;
      result = end;
    } else {
      result = nullptr;
    }
    pop_n_elems(2);
    if (result)
      push_object(result);
    else
      push_number(0);
    return;
  }
  result = ob->shadowed;
  pop_n_elems(2);
  if (live(result))
    push_object(result);
  else
    push_number(0);
}

void f_query_shadowing(int, int) {
  object *result = sp->type == T_OBJECT ? sp->u.ob->shadowing : nullptr;
  pop_stack();
  if (live(result))
    push_object(result);
  else
    push_number(0);
}

void f_throw(int, int) {
  free_svalue(&catch_value);
  catch_value = *sp--; // moved
  throw_error();
}

void f_error(int, int) { error("%s", sp->u.string); }

void f_set_eval_limit(int, int) {
  int n = sp->u.number;
  if (n == 0) {
    eval_cost = max_cost;
    sp->u.number = max_cost;
  } else if (n == -1) {
    sp->u.number = eval_cost;
  } else {
    max_cost = n;
  }
}

void f_cache_stats(int, int) {
  print_cache_stats();
  push_number(0);
}

void f_sizeof(int, int) {
  int32_t n = 0;
  if (sp->type == T_ARRAY)
    n = static_cast<int32_t>(sp->u.vec->size);
  else if (sp->type == T_MAPPING)
    n = static_cast<int32_t>(sp->u.map->count);
  else if (sp->type == T_BUFFER)
    n = static_cast<int32_t>(sp->u.buf->size);
  pop_stack();
  push_number(n);
}

// The text `write` shows for a value.
void f_write(int, int) {
  char buf[2048];
  const char *text = buf;
  switch (sp->type) {
  case T_STRING:
    text = sp->u.string;
    break;
  case T_OBJECT:
    snprintf(buf, sizeof buf, "OBJ(%s)", sp->u.ob->name);
    break;
  case T_NUMBER:
    snprintf(buf, sizeof buf, "%d", sp->u.number);
    break;
  case T_FLOAT:
    snprintf(buf, sizeof buf, "%g", static_cast<double>(sp->u.real));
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
  add_message("%s", text);
  pop_stack();
  push_number(0);
}

// ---- The table ----

[[noreturn]] static void f_unavailable(int, int instruction) {
  error("%s: not available yet\n", query_instr_name(instruction));
}

static constexpr std::array<efun_func, NUM_EFUNS> make_efun_table() {
  std::array<efun_func, NUM_EFUNS> table{};
  for (auto &f : table) f = f_unavailable;
  const struct {
    int instruction;
    efun_func f;
  } available[] = {
      // calls, callers and control
      {F_SIMUL_EFUN, f_simul_efun},
      {F_CALL_OTHER, f_call_other},
      {F_THIS_OBJECT, f_this_object},
      {F_THIS_PLAYER, f_this_player},
      {F_PREVIOUS_OBJECT, f_previous_object},
      {F_FUNCTION_EXISTS, f_function_exists},
      {F_SHADOW, f_shadow},
      {F_QUERY_SHADOWING, f_query_shadowing},
      {F_THROW, f_throw},
      {F_ERROR, f_error},
      {F_CACHE_STATS, f_cache_stats},
      {F_ORIGIN, f_origin},
      {F_SET_EVAL_LIMIT, f_set_eval_limit},
      {F_SIZEOF, f_sizeof},

      // objects (efuns_objects)
      {F_CLONE_OBJECT, f_clone_object},
      {F_DESTRUCT, f_destruct},
      {F_FILE_NAME, f_file_name},
      {F_FIND_OBJECT, f_find_object},
      {F_SET_HEART_BEAT, f_set_heart_beat},
      {F_QUERY_HEART_BEAT, f_query_heart_beat},
      {F_RECLAIM_OBJECTS, f_reclaim_objects},
      {F_MASTER, f_master},
      {F_CLONEP, f_clonep},
      {F_TIME, f_time},
      {F_SHUTDOWN, f_shutdown},
      {F_DOMAIN_STATS, f_domain_stats},
      {F_AUTHOR_STATS, f_author_stats},
      {F_SET_AUTHOR, f_set_author},
      {F_GETUID, f_getuid},
      {F_GETEUID, f_geteuid},
      {F_SETEUID, f_seteuid},
      {F_EXPORT_UID, f_export_uid},
      {F_REPLACE_PROGRAM, f_replace_program},
      {F_DUMPALLOBJ, f_dumpallobj},

      // driver status (efuns_status)

      // strings, conversions, type tests and math (efuns_strings)
      {F_STRLEN, f_strlen},
      {F_EXPLODE, f_explode},
      {F_IMPLODE, f_implode},
      {F_REPLACE_STRING, f_replace_string},
      {F_TO_INT, f_to_int},
      {F_TO_FLOAT, f_to_float},

      // arrays, mappings and buffers (efuns_arrays)
      {F_ALLOCATE, f_allocate},
      {F_ALLOCATE_MAPPING, f_allocate_mapping},
      {F_SORT_ARRAY, f_sort_array},

      // environments, actions and messages (efuns_actions)
      {F_WRITE, f_write},

      // users and connections (efuns_users)
      {F_USERS, f_users},
      {F_INPUT_TO, f_input_to},
      {F_GET_CHAR, f_get_char},
      {F_SNOOP, f_snoop},
      {F_QUERY_SNOOP, f_query_snoop},
      {F_QUERY_SNOOPING, f_query_snooping},
      {F_EXEC, f_exec},
      {F_QUERY_IDLE, f_query_idle},
      {F_QUERY_IP_NAME, f_query_ip_name},
      {F_QUERY_IP_NUMBER, f_query_ip_number},
      {F_QUERY_HOST_NAME, f_query_host_name},
      {F_ENABLE_WIZARD, f_enable_wizard},
      {F_DISABLE_WIZARD, f_disable_wizard},
      {F_RECEIVE, f_receive},

      // save files and call-outs (efuns_world)

      // files (efuns_files)

  };
  for (const auto &a : available) table[a.instruction - FIRST_EFUN] = a.f;
  return table;
}

std::array<efun_func, NUM_EFUNS> efun_table = make_efun_table();
