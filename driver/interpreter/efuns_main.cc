// The efun table, the argument reporters, and the efuns the machine needs for calls,
// callers and control.
#include "interpreter/efuns_main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_actions.h"
#include "interpreter/efuns_arrays.h"
#include "interpreter/efuns_files.h"
#include "interpreter/efuns_math.h"
#include "interpreter/efuns_net.h"
#include "interpreter/efuns_objects.h"
#include "interpreter/efuns_status.h"
#include "interpreter/efuns_strings.h"
#include "interpreter/efuns_users.h"
#include "interpreter/efuns_world.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "net/efuns_sock.h"
#include "text/ed.h"
#include "text/parse.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "world/dumpstat.h"
#include "world/mudlib_stats.h"
#include "world/object.h"
#include "world/replace_program.h"
#include "world/swap.h"
#include "world/uid.h"

// ---- Argument reporters ----

void bad_arg(int arg, int instruction) {
  // Names the argument by its 1-based position and the efun by its instruction's name, with no
  // detail about types.
  error("Bad argument %d to %s()\n", arg, query_instr_name(instruction));
}

// Builds "Bad argument N to name()\nExpected: ... Got: <value>.\n". The expected types follow the
// order of the table below, not the order of the mask bits. For example, T_BUFFER|T_NUMBER gives
// "number or buffer".
void bad_argument(const svalue *value, int expected_mask, int arg, int instruction) {
  static const struct {
    int tag;
    const char *name;
  } names[] = {{T_NUMBER, "number"},   {T_STRING, "string"},     {T_ARRAY, "array"},
               {T_OBJECT, "object"},   {T_MAPPING, "mapping"},   {T_FUNCTION, "function"},
               {T_FLOAT, "float"},     {T_BUFFER, "buffer"}};
  char head[128];
  // snprintf cuts the heading to fit the 128 bytes of head rather than overrunning it.
  snprintf(head, sizeof head, "Bad argument %d to %s()\nExpected: ", arg, query_instr_name(instruction));
  std::string text = head;
  bool first = true;
  for (const auto &n : names) {
    // Tags with no bit in expected_mask are skipped. A mask with none of the listed tags leaves
    // the text after "Expected: " empty.
    if (!(expected_mask & n.tag)) continue;
    if (!first) text += " or ";
    text += n.name;
    first = false;
  }
  text += " Got: ";
  // The printed form can raise (a value nested too deep); the text is then released. No
  // more of it is made than the error text can hold.
  struct heap_text {
    char *p;
    // size must match the 300 bytes allocated, because both p and size are handed to
    // svalue_to_string by address.
    int size = 300;
    heap_text() : p(static_cast<char *>(xalloc(300))) { p[0] = '\0'; }
    ~heap_text() { xfree(p); }
  } printed;
  svalue_to_string(value, &printed.p, &printed.size, 0, 0, 0, ERROR_TEXT_SIZE);
  text += printed.p;
  text += ".\n";
  // The message is copied, with its NUL, into an xalloc block for error_needs_free, instead of
  // handing over the std::string's own storage.
  char *message = static_cast<char *>(xalloc(text.size() + 1));
  memcpy(message, text.c_str(), text.size() + 1);
  error_needs_free(message);
}

// ---- Results ----

void put_number(int num_arg, int32_t n) {
  // The arguments are popped first, and the result then takes the place of the first argument.
  pop_n_elems(num_arg);
  push_number(n);
}

void put_object(int num_arg, object *ob) {
  // A null or destructed object gives 0 rather than a reference to a dead object.
  if (!ob || (ob->flags & O_DESTRUCTED)) {
    pop_n_elems(num_arg);
    push_number(0);
    return;
  }
  // The object may live only through an argument: held while the arguments go.
  add_ref(ob, "efun result");
  // The extra reference is dropped only after push_object has put the object in its stack slot. An
  // object that lived only through an argument is therefore not freed in between.
  pop_n_elems(num_arg);
  push_object(ob);
  free_object(ob, "efun result");
}

// Takes over the caller's reference to v: push_vector gives the stack its own reference, and
// free_vector drops the caller's. A null array gives 0.
void put_array(int num_arg, array *v) {
  pop_n_elems(num_arg);
  if (!v) {
    push_number(0);
    return;
  }
  push_vector(v);
  free_vector(v);
}

void put_malloced_string(int num_arg, char *text) {
  pop_n_elems(num_arg);
  // A null text, such as a failed read, gives 0 instead of a string.
  if (text)
    push_malloced_string(text);
  else
    push_number(0);
}

// ---- Calls, callers and control ----

void f_simul_efun(int num_arg, int) { call_simul_efun(num_arg); }

// The stack holds the target (an object, a name, or an array of objects), then the function (a
// name or an array), then the arguments. A call made while the current object is destructed clears
// them all and gives undefined.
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
    // For example, call_other(ob, ({"f", 1, 2}), 3) turns [ob, arr, 3] into [ob, arr, 3, 1, 2].
    // num_arg becomes 5, so f receives 3 arguments. Room is checked once, before any push.
    check_stack_room(static_cast<int>(v->size) - 1);
    for (uint32_t i = 1; i < v->size; i++) push_svalue(&v->item[i]);
    num_arg += static_cast<int>(v->size) - 1;
  }
  if (strchr(fun, ':')) error("Illegal function name in call_other: %s\n", fun);

  if (arg[0].type == T_ARRAY) {
    // With an array of targets, each one gets the call through call_all_other. Only target and
    // function are popped here before the result array is written over the top.
    array *results = call_all_other(arg[0].u.vec, fun, num_arg - 2);
    pop_n_elems(2);
    *++sp = {T_ARRAY, 0, {.vec = results}};
    return;
  }
  object *ob;
  if (arg[0].type == T_OBJECT) {
    ob = arg[0].u.ob;
  } else {
    // A name that finds no object, or finds one that is not visible, raises an error rather than
    // giving undefined.
    ob = find_object(arg[0].u.string);
    if (!ob || !object_visible(ob)) error("call_other() couldn't find object\n");
  }
  call_origin = ORIGIN_CALL_OTHER;
  // A destructed target is not called. When apply_low returns 0, control falls to the cleanup
  // below.
  if (!(ob->flags & O_DESTRUCTED) && apply_low(fun, ob, num_arg - 2)) {
    // [target, function, result]: the result takes the target's place.
    svalue result = *sp--;
    pop_n_elems(2);
    *++sp = result;
    return;
  }
  call_origin = 0;
  // sp - arg + 1 counts everything still on the stack from the target upward. The frame is cleared
  // whatever number of arguments apply_low left behind.
  pop_n_elems(static_cast<int>(sp - arg) + 1);
  push_undefined();
}

void f_this_object(int, int) {
  // A destructed current object gives 0.
  if (current_object && !(current_object->flags & O_DESTRUCTED))
    push_object(current_object);
  else
    push_number(0);
}

// With an argument, its value is never read: it is popped and current_interactive is preferred.
// command_giver is the fallback, and 0 results when neither is live.
void f_this_player(int num_arg, int) {
  object *ob = nullptr;
  if (num_arg) {
    pop_stack();
    if (is_live(current_interactive)) ob = current_interactive;
  }
  if (!ob && is_live(command_giver)) ob = command_giver;
  if (ob)
    push_object(ob);
  else
    push_number(0);
}

void f_previous_object(int num_arg, int) {
  int n = 0;
  if (num_arg) n = (sp--)->u.number;
  // -1 asks for the whole chain; any smaller number is an error.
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
  // Counts the frames from csp down to, but not including, control_stack_area that are marked
  // extern_call.
  for (const control_frame *p = csp; p > control_stack_area; p--) frames += p->extern_call != 0;
  // The size is one slot for previous_ob plus one per extern frame; with two such frames there are
  // 3 slots. Objects that are not live are skipped, so the slots at the end keep their allocated
  // value.
  array *v = allocate_array(1 + frames);
  uint32_t k = 0;
  auto add = [&](object *ob) {
    if (!is_live(ob)) return;
    v->item[k++] = {T_OBJECT, 0, {.ob = ob}};
    add_ref(ob, "previous_object");
  };
  add(previous_ob);
  for (const control_frame *p = csp; p > control_stack_area; p--)
    if (p->extern_call) add(p->prev_ob);
  push_vector(v);
  // push_vector took the stack's reference, and the one from allocate_array is dropped by hand.
  v->ref--;
}

void f_origin(int, int) { push_number(caller_type); }

void f_function_exists(int, int) {
  // The function name is the second argument from the top and the object is the top.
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
  // f_shadow holds both the target and the current object with this across validate_shadowing.
  // Each reference is dropped when its hold leaves scope, after the chain has been linked.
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
    // validate_shadowing runs first. Both objects are then checked as live, because the check may
    // have destructed either of them.
    if (validate_shadowing(ob) && is_live(current_object) && is_live(ob)) {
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
  // With flag 0, the result is the direct shadow of ob, or 0 if there is none or it is no longer
  // live.
  result = ob->shadowed;
  pop_n_elems(2);
  if (is_live(result))
    push_object(result);
  else
    push_number(0);
}

void f_query_shadowing(int, int) {
  // An argument that is not an object gives 0.
  object *result = sp->type == T_OBJECT ? sp->u.ob->shadowing : nullptr;
  pop_stack();
  if (is_live(result))
    push_object(result);
  else
    push_number(0);
}

void f_throw(int, int) {
  // The thrown value leaves the stack and replaces the previous catch_value, which is freed first.
  free_svalue(&catch_value);
  catch_value = *sp--; // moved
  throw_error();
}

// The string is passed through "%s", so a '%' in it is printed as it stands.
void f_error(int, int) { error("%s", sp->u.string); }

void f_set_eval_limit(int, int instruction) {
  int n = sp->u.number;
  // 0 restores eval_cost to max_cost and returns max_cost. -1 returns the current eval_cost. A
  // positive n sets max_cost and returns n, left in its slot. For example, 500000 gives 500000.
  if (n < -1) bad_arg(1, instruction);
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
  // Nothing is popped; 0 is pushed so that there is a result.
  print_cache_stats();
  push_number(0);
}

// Counts the elements of an array, the entries of a mapping and the bytes of a buffer. Any other
// type gives 0; sizeof("abc") is 0.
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

// ---- The table ----

[[noreturn]] static void f_unavailable(int, int instruction) {
  // Each table slot starts here, so an efun without a listed implementation raises an error that
  // names it.
  error("%s: not available yet\n", query_instr_name(instruction));
}

// Slots are indexed by instruction minus FIRST_EFUN. Every slot first gets f_unavailable, and then
// each listed pair overwrites its own slot.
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
      {F_RELOAD_OBJECT, f_reload_object},
      {F_FIND_LIVING, f_find_living},
      {F_FIND_PLAYER, f_find_player},
      {F_SET_LIVING_NAME, f_set_living_name},
      {F_LIVINGS, f_livings},
      {F_OBJECTS, f_objects},
      {F_CHILDREN, f_children},
      {F_INHERITS, f_inherits},
      {F_INHERIT_LIST, f_inherit_list},
      {F_DEEP_INHERIT_LIST, f_deep_inherit_list},
      {F_ALL_INVENTORY, f_all_inventory},
      {F_DEEP_INVENTORY, f_deep_inventory},
      {F_SET_RESET, f_set_reset},
      {F_SET_HIDE, f_set_hide},
      {F_MEMORY_INFO, f_memory_info},
      {F_SWAP, f_swap},

      // driver status (efuns_status)
      {F_DEBUG_INFO, f_debug_info},
      {F_MUD_STATUS, f_mud_status},
      {F_MALLOC_STATUS, f_malloc_status},
      {F_GET_CONFIG, f_get_config},

      // strings, conversions, type tests and math (efuns_strings)
      {F_INTP, f_intp},
      {F_STRINGP, f_stringp},
      {F_POINTERP, f_pointerp},
      {F_OBJECTP, f_objectp},
      {F_MAPP, f_mapp},
      {F_FLOATP, f_floatp},
      {F_BUFFERP, f_bufferp},
      {F_FUNCTIONP, f_functionp},
      {F_UNDEFINEDP, f_undefinedp},
      {F_NULLP, f_nullp},
      {F_ERRORP, f_errorp},
      {F_VIRTUALP, f_virtualp},
      {F_USERP, f_userp},
      {F_WIZARDP, f_wizardp},
      {F_LIVING, f_living},
      {F_INTERACTIVE, f_interactive},
      {F_IN_EDIT, f_in_edit},
      {F_ED, f_ed},
      {F_IN_INPUT, f_in_input},
      {F_STRLEN, f_strlen},
      {F_STRCMP, f_strcmp},
      {F_CAPITALIZE, f_capitalize},
      {F_LOWER_CASE, f_lower_case},
      {F_EXPLODE, f_explode},
      {F_IMPLODE, f_implode},
      {F_REPLACE_STRING, f_replace_string},
      {F_STRSRCH, f_strsrch},
      {F_SPRINTF, f_sprintf},
      {F_PRINTF, f_printf},
      {F_CRYPT, f_crypt},
      {F_CRC32, f_crc32},
      {F_TO_INT, f_to_int},
      {F_TO_FLOAT, f_to_float},
      {F_SET_BIT, f_set_bit},
      {F_CLEAR_BIT, f_clear_bit},
      {F_TEST_BIT, f_test_bit},
      {F_CTIME, f_ctime},
      {F_LOCALTIME, f_localtime},
      {F_REFS, f_refs},
      {F_RANDOM, f_random},
      {F_UPTIME, f_uptime},
      {F_QUERY_LOAD_AVERAGE, f_query_load_average},
      {F_COS, f_cos},
      {F_SIN, f_sin},
      {F_TAN, f_tan},
      {F_ASIN, f_asin},
      {F_ACOS, f_acos},
      {F_ATAN, f_atan},
      {F_SQRT, f_sqrt},
      {F_LOG, f_log},
      {F_POW, f_pow},
      {F_EXP, f_exp},
      {F_FLOOR, f_floor},
      {F_CEIL, f_ceil},

      // text services of the command parser (text/parse)
      {F_PROCESS_STRING, f_process_string},
      {F_PROCESS_VALUE, f_process_value},
      {F_BREAK_STRING, f_break_string},

      // arrays, mappings and buffers (efuns_arrays)
      {F_ALLOCATE, f_allocate},
      {F_ALLOCATE_MAPPING, f_allocate_mapping},
      {F_ALLOCATE_BUFFER, f_allocate_buffer},
      {F_MEMBER_ARRAY, f_member_array},
      {F_SORT_ARRAY, f_sort_array},
      {F_FILTER_ARRAY, f_filter_array},
      {F_MAP_ARRAY, f_map_array},
      {F_UNIQUE_ARRAY, f_unique_array},
      {F_KEYS, f_keys},
      {F_VALUES, f_values},
      {F_MAP_DELETE, f_map_delete},
      {F_MATCH_PATH, f_match_path},
      {F_REGEXP, f_regexp},

      // environments, actions and messages (efuns_actions)
      {F_MOVE_OBJECT, f_move_object},
      {F_ENVIRONMENT, f_environment},
      {F_FIRST_INVENTORY, f_first_inventory},
      {F_NEXT_INVENTORY, f_next_inventory},
      {F_PRESENT, f_present},
      {F_SET_LIGHT, f_set_light},
      {F_ADD_ACTION, f_add_action},
      {F_REMOVE_ACTION, f_remove_action},
      {F_QUERY_VERB, f_query_verb},
      {F_COMMAND, f_command},
      {F_COMMANDS, f_commands},
      {F_ENABLE_COMMANDS, f_enable_commands},
      {F_DISABLE_COMMANDS, f_disable_commands},
      {F_NOTIFY_FAIL, f_notify_fail},
      {F_SAY, f_say},
      {F_SHOUT, f_shout},
      {F_WRITE, f_write},
      {F_TELL_OBJECT, f_tell_object},
      {F_TELL_ROOM, f_tell_room},
      {F_MESSAGE, f_message},

      // users and connections (efuns_users)
      {F_RESOLVE, f_resolve},
      {F_SEND_GMCP, f_send_gmcp},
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
      {F_SAVE_OBJECT, f_save_object},
      {F_RESTORE_OBJECT, f_restore_object},
      {F_CALL_OUT, f_call_out},
      {F_REMOVE_CALL_OUT, f_remove_call_out},
      {F_FIND_CALL_OUT, f_find_call_out},
      {F_CALL_OUT_INFO, f_call_out_info},

      // files (efuns_files)
      {F_READ_FILE, f_read_file},
      {F_READ_BYTES, f_read_bytes},
      {F_WRITE_FILE, f_write_file},
      {F_WRITE_BYTES, f_write_bytes},
      {F_READ_BUFFER, f_read_buffer},
      {F_WRITE_BUFFER, f_write_buffer},
      {F_FILE_SIZE, f_file_size},
      {F_GET_DIR, f_get_dir},
      {F_CP, f_cp},
      {F_RENAME, f_rename},
      {F_RM, f_rm},
      {F_MKDIR, f_mkdir},
      {F_RMDIR, f_rmdir},
      {F_TAIL, f_tail},
      {F_STAT, f_stat},
      {F_DUMP_FILE_DESCRIPTORS, f_dump_file_descriptors},
      {F_DUMP_PROG, f_dump_prog},

      // language sockets (net/efuns_sock)
      {F_SOCKET_CREATE, f_socket_create},
      {F_SOCKET_BIND, f_socket_bind},
      {F_SOCKET_LISTEN, f_socket_listen},
      {F_SOCKET_ACCEPT, f_socket_accept},
      {F_SOCKET_CONNECT, f_socket_connect},
      {F_SOCKET_WRITE, f_socket_write},
      {F_SOCKET_CLOSE, f_socket_close},
      {F_SOCKET_RELEASE, f_socket_release},
      {F_SOCKET_ACQUIRE, f_socket_acquire},
      {F_SOCKET_ERROR, f_socket_error},
      {F_SOCKET_ADDRESS, f_socket_address},
      {F_DUMP_SOCKET_STATUS, f_dump_socket_status},

  };
  // If an instruction were listed twice, the later pair would replace the earlier one. Otherwise
  // the order of the list does not matter.
  for (const auto &a : available) table[a.instruction - FIRST_EFUN] = a.f;
  return table;
}

// Filled once at static initialization; calls index it by the instruction minus FIRST_EFUN.
std::array<efun_func, NUM_EFUNS> efun_table = make_efun_table();
