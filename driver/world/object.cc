// Objects and their lifecycle: loading (compiling, inheriting, virtual objects), cloning,
// the first create and later resets, destruction in two stages, reloading, and the
// release of the record when its last reference goes.
//
// Every live object is on `obj_list` (newest first) and in the name table. Destruction
// takes an object off both at once and puts it on `obj_list_destruct`; the backend's next
// pass releases its variables and the list's reference, and the record itself goes when
// the last value holding it lets go.
#include "core/config.h"
#include "world/object.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/binaries.h"
#include "compiler/compiler.h"
#include "compiler/compiler_shared.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "compiler/simul_efun_table.h"
#include "core/backend.h"
#include "core/debug.h"
#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "interpreter/simul_efun.h"
#include "net/comm.h"
#include "net/socket_efuns.h"
#include "text/file.h"
#include "values/stralloc.h"
#include "world/actions.h"
#include "world/call_out.h"
#include "world/master.h"
#include "world/mudlib_stats.h"
#include "world/otable.h"
#include "world/replace_program.h"
#include "world/swap.h"
#include "world/uid.h"

object *obj_list;
object *obj_list_destruct;
int tot_alloc_object;
int64_t tot_alloc_object_size;

namespace {

uint64_t clone_counter; // never reset, so clone names never repeat
int load_depth;         // nesting of loads through inheritance

constexpr size_t MAX_OBJECT_NAME = 196;

size_t object_size(int num_var) {
  return offsetof(object, variables) + sizeof(svalue) * static_cast<size_t>(num_var > 0 ? num_var : 1);
}

// Applies the name rules: leading "/" dropped, a trailing ".c" dropped, at most 196
// characters kept. Raises the error for "//".
std::string normalised_name(const char *name) {
  if (strstr(name, "//")) error("Filenames with consecutive /'s in them aren't allowed.\n");
  while (*name == '/') name++;
  std::string s = name;
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".c") == 0) s.resize(s.size() - 2);
  if (s.size() > MAX_OBJECT_NAME) s.resize(MAX_OBJECT_NAME);
  return s;
}

// obj_list is also linked backwards (prev_all), so that taking an object out of it costs
// the same however long the list is.
void link_object(object *ob) {
  ob->next_all = obj_list;
  ob->prev_all = nullptr;
  if (obj_list) obj_list->prev_all = ob;
  obj_list = ob;
  enter_object_hash(ob);
}

bool unlink_from_obj_list(object *ob) {
  if (ob->prev_all ? ob->prev_all->next_all != ob : obj_list != ob) return false;
  (ob->prev_all ? ob->prev_all->next_all : obj_list) = ob->next_all;
  if (ob->next_all) ob->next_all->prev_all = ob->prev_all;
  ob->next_all = ob->prev_all = nullptr;
  return true;
}

// The master answers by returning the number 0 to refuse.
bool is_number_zero(const svalue *v) { return v && v->type == T_NUMBER && v->u.number == 0; }

// A user id for a new object (the master's creator_file decides).
void give_uid_to_object(object *ob) {
  if (!current_object || !current_object->uid) {
    ob->uid = add_uid("NONAME");
    ob->euid = nullptr;
    return;
  }
  object *master = master_ob;
  if (!master_ob || (master_ob->flags & O_DESTRUCTED)) {
    if (is_loading_master()) {
      master = ob;
    } else {
      assert_master_ob_loaded("[internal] give_uid_to_object()");
      master = master_ob;
    }
  }
  push_string(ob->name, STRING_SHARED);
  svalue *ret = apply("creator_file", master, 1);
  if (!ret) error("master object: No function %s() defined!\n", "creator_file");
  if (ret->type != T_STRING) {
    destruct_object(ob);
    error("Illegal object to load: return value of master::creator_file() was not a string.\n");
  }
  const char *creator = ret->u.string;
  if (strcmp(creator, current_object->uid->name) == 0) {
    ob->uid = current_object->uid;
    ob->euid = current_object->euid;
  } else if (backbone_uid && strcmp(creator, backbone_uid->name) == 0) {
    ob->uid = current_object->euid;
    ob->euid = current_object->euid;
  } else {
    ob->uid = add_uid(creator);
    ob->euid = nullptr;
  }
}

// Asks the master to make the object of a name that has no source file.
object *ask_compile_object(const std::string &name) {
  push_string(name.c_str(), STRING_MALLOC);
  svalue *ret = apply_master_ob("compile_object", 1);
  if (!ret || ret->type != T_OBJECT) {
    fprintf(stderr, "Could not load file: %s\n", name.c_str());
    error("Failed to load file: %s\n", name.c_str());
  }
  return ret->u.ob;
}

// Gives a virtual object the name it was asked for. A destructed object, or a name
// another object holds, is refused.
object *adopt_virtual_object(object *ob, const std::string &name) {
  object *holder = find_object2(name.c_str());
  if ((ob->flags & O_DESTRUCTED) || (holder && holder != ob))
    error("Failed to load file: %s\n", name.c_str());
  remove_object_hash(ob);
  xfree(ob->name);
  ob->name = string_copy(name.c_str());
  enter_object_hash(ob);
  ob->flags |= O_VIRTUAL;
  ob->load_time = current_time;
  return ob;
}

// Compiles `file`; null when there were errors or an inherited file is missing.
program *compile_object_file(const std::string &file) {
  if (comp_flag) fprintf(stderr, " compiling %s ...", file.c_str());
  stdio_file_guard f(fopen(file.c_str(), "r")); // the compilation may end in an error
  if (!f.f) {
    perror(file.c_str());
    error("Could not read the file.\n");
  }
  program *p = compile_source(file.c_str(), f.f);
  if (comp_flag) fprintf(stderr, " done\n");
  update_compile_av(total_lines);
  return p;
}

// Lowers the load nesting count on every way out of load_object.
struct load_depth_guard {
  load_depth_guard() {
    if (++load_depth > inherit_chain_size) {
      load_depth = 0;
      error("Inherit chain too deep: > %d\n", inherit_chain_size);
    }
  }
  ~load_depth_guard() {
    if (load_depth > 0) load_depth--;
  }
};

void schedule_reset(object *ob) {
  int half = time_to_reset / 2;
  ob->next_reset = current_time + half + (half > 0 ? random() % half : 0);
}

void unlink_shadow(object *ob) {
  if (ob->shadowing) ob->shadowing->shadowed = ob->shadowed;
  if (ob->shadowed) ob->shadowed->shadowing = ob->shadowing;
  ob->shadowing = ob->shadowed = nullptr;
}

} // namespace

object *get_empty_object(int num_var) {
  size_t size = object_size(num_var);
  object *ob = static_cast<object *>(xalloc(size));
  memset(ob, 0, size);
  ob->ref = 1;
  ob->swap_num = -1;
  for (int i = 0; i < num_var; i++) ob->variables[i] = const0n;
  tot_alloc_object++;
  tot_alloc_object_size += static_cast<int64_t>(size);
  return ob;
}

object *find_object2(const char *name) {
  if (strstr(name, "//")) return nullptr;
  while (*name == '/') name++;
  std::string plain = name;
  if (plain.size() >= 2 && plain.compare(plain.size() - 2, 2, ".c") == 0) plain.resize(plain.size() - 2);
  object *ob = lookup_object_hash(plain.c_str());
  if (ob && (ob->flags & O_SWAPPED)) load_ob_from_swap(ob);
  return ob;
}

object *find_object(const char *name) {
  if (strstr(name, "//")) return nullptr;
  object *ob = find_object2(name);
  if (!ob) ob = load_object(name);
  if (!ob || (ob->flags & O_DESTRUCTED)) return nullptr;
  return ob;
}

bool object_visible(object *ob) {
  if (!(ob->flags & O_HIDDEN)) return true;
  if (current_object && (current_object->flags & O_HIDDEN)) return true;
  if (!current_object) return false;
  push_object(current_object);
  svalue *answer = apply_master_ob("valid_hide", 1);
  return answer && !is_number_zero(answer);
}

object *load_object(const char *requested) {
  load_depth_guard depth;
  if (current_object && !current_object->euid)
    error("Can't load objects when no effective user.\n");
  std::string name = normalised_name(requested);
  std::string file = name + ".c";
  object *saved_command_giver = command_giver;

  // A path that leaves the mudlib is refused before anything is looked up for it.
  if (!legal_path(file.c_str())) {
    fprintf(stderr, "Illegal pathname: %s\n", file.c_str());
    error("Illegal path name.\n");
  }
  struct stat st;
  if (stat(file.c_str(), &st) == -1) {
    if (simul_efun_file_name && file == simul_efun_file_name) {
      fprintf(stderr, "Could not load file: %s\n", name.c_str());
      error("Failed to load file: %s\n", name.c_str());
    }
    return adopt_virtual_object(ask_compile_object(name), name);
  }

  // The cache may answer that an inherited program must be loaded first (p null and
  // inherit_file set), as a compilation may.
  program *p = load_binary(file.c_str()) ? prog : compile_object_file(file);
  if (p && simul_efun_file_name && file == simul_efun_file_name) get_simul_efuns(p);
  if (inherit_file) {
    if (p) free_prog(p, true);
    std::string inherited = normalised_name(inherit_file);
    xfree(inherit_file);
    inherit_file = nullptr;
    if (inherited == name) error("Illegal to inherit self.\n");
    load_object(inherited.c_str());
    if (object *ob = find_object2(name.c_str())) return ob;
    return load_object(name.c_str());
  }
  if (!p) error(num_parse_error ? "Error in loading object\n" : "No program in object!\n");
  swap_line_numbers(p); // only error reports read them, and they read them back

  object *ob = get_empty_object(p->num_variables);
  ob->name = string_copy(name.c_str());
  ob->prog = p;
  ob->flags = O_WILL_RESET;
  link_object(ob);
  if (master_ob && !is_loading_master()) {
    push_object(ob);
    svalue *answer = apply_master_ob("valid_object", 1);
    if (is_number_zero(answer)) {
      destruct_object(ob);
      error("master object: %s() denied permission to load %s.\n", "valid_object", name.c_str());
    }
  }
  if (is_loading_master()) master_ob = ob; // master applies from its own create work
  init_stats_for_object(ob);
  give_uid_to_object(ob);
  reset_object(ob, 0);
  if (!(ob->flags & O_DESTRUCTED) && function_exists("clean_up", ob)) ob->flags |= O_WILL_CLEAN_UP;
  command_giver = saved_command_giver;
  if (d_flag > 1) debug_message("--%s loaded\n", ob->name);
  ob->load_time = current_time;
  return ob;
}

object *clone_object(const char *requested) {
  if (current_object && !current_object->euid)
    error("Object must call seteuid() prior to calling clone_object().\n");
  load_depth = 0;
  object *saved_command_giver = command_giver;
  object *master_copy = find_object(requested);
  if (!master_copy || !object_visible(master_copy)) return nullptr;
  if (master_copy->super) error("Cannot clone a object which has an environment.\n");
  if (master_copy->flags & O_CLONE) {
    if (!(master_copy->flags & O_VIRTUAL) || strchr(requested, '#'))
      error("Cannot clone from a clone\n");
    std::string name = normalised_name(requested);
    object *ob = master_copy;
    if (!(ob->ref == 1 && !ob->super && !ob->contains)) ob = ask_compile_object(name);
    char clone_name[MAX_OBJECT_NAME + 32];
    snprintf(clone_name, sizeof clone_name, "%s#%llu", name.c_str(),
             static_cast<unsigned long long>(clone_counter++));
    return adopt_virtual_object(ob, clone_name);
  }
  if (master_copy->flags & O_HEART_BEAT) set_heart_beat(master_copy, 0);
  // The master's valid_hide may have swapped it out again.
  if (master_copy->flags & O_SWAPPED) load_ob_from_swap(master_copy);

  object *ob = get_empty_object(master_copy->prog->num_variables);
  char clone_name[MAX_OBJECT_NAME + 32];
  snprintf(clone_name, sizeof clone_name, "%s#%llu", master_copy->name,
           static_cast<unsigned long long>(clone_counter++));
  ob->name = string_copy(clone_name);
  ob->flags = static_cast<uint16_t>(O_CLONE | (master_copy->flags & (O_WILL_CLEAN_UP | O_WILL_RESET)));
  ob->load_time = master_copy->load_time;
  ob->prog = master_copy->prog;
  reference_prog(ob->prog, "clone_object");
  if (!current_object) fatal("clone_object() from no current_object !\n");
  init_stats_for_object(ob);
  give_uid_to_object(ob);
  link_object(ob);
  reset_object(ob, 0);
  command_giver = saved_command_giver;
  return (ob->flags & O_DESTRUCTED) ? nullptr : ob;
}

void reset_object(object *ob, int reset_flag) {
  schedule_reset(ob);
  if (reset_flag == 0) {
    apply("__INIT", ob, 0);
    if (!(ob->flags & O_DESTRUCTED)) apply("create", ob, 0);
  } else {
    object *saved = command_giver;
    command_giver = nullptr;
    if (!apply("reset", ob, 0)) ob->flags &= static_cast<uint16_t>(~O_WILL_RESET);
    command_giver = saved;
  }
  ob->flags |= O_RESET_STATE;
}

// ---- Destruction, first stage ----
//
// Destructing an object destructs its shadows and, unless they move out, everything in
// its inventory, and so on down an inventory of any depth. Rather than calling itself for
// each of them, destruct_object keeps a stack of the destructions under way, innermost on
// top: each step of the top one either finishes it or starts one more above it, so that
// an inventory nested 200,000 deep does not run the C stack out.

namespace {

struct destruction {
  object *ob;
  object *shadow; // shadows stage: the next shadow to destruct; ob itself (or none) once done
  object *item;   // inventory stage: the item whose turn just came, to see whether it went
  bool inventory; // the shadows stage is over
};

// Marks ob as being destructed and stacks it; false when it is destructed already or
// its destruction is under way (world code running for it may ask again).
bool start_destruction(std::vector<destruction> &stack, object *ob) {
  if (ob->flags & (O_DESTRUCTED | O_BEING_DESTRUCTED)) return false;
  ob->flags |= O_BEING_DESTRUCTED;
  if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
  if (ob->flags & O_SOCKET_OWNER) close_referencing_sockets(ob);
  remove_object_from_stack(ob);
  object *first_shadow = ob;
  if (ob->shadowed && !ob->shadowing) {
    // The outermost shadow goes first, the object itself last.
    while (first_shadow->shadowed) first_shadow = first_shadow->shadowed;
  } else {
    unlink_shadow(ob);
  }
  stack.push_back({ob, first_shadow, nullptr, false});
  return true;
}

// The item of ob's inventory that goes next: the master decides (no environment) or the
// item moves to ob's environment. Returns the item to destruct, or none.
object *inventory_item_to_destruct(object *ob, object *item) {
  if (!ob->super) {
    push_object(item);
    apply_master_ob("destruct_env_of", 1);
    return ob->contains == item ? item : nullptr;
  }
  push_object(ob->super);
  push_number(1);
  svalue *moved = apply("move", item, 2);
  if (!(moved && moved->type == T_NUMBER && moved->u.number == 0) || ob->contains == item)
    return (item->flags & O_DESTRUCTED) ? nullptr : item;
  return nullptr;
}

// One step of the destruction on top of the stack: a shadow or an inventory item gets
// its own destruction above it, or the object's destruction ends. True when it ended.
bool destruction_step(std::vector<destruction> &stack) {
  destruction &d = stack.back();
  object *ob = d.ob;
  if (!d.inventory) {
    if (d.shadow && d.shadow != ob) {
      object *outer = d.shadow;
      d.shadow = outer->shadowing;
      start_destruction(stack, outer);
      return false;
    }
    d.inventory = true;
    if (d_flag > 1) debug_message("Destruct object %s (ref %d)\n", ob->name, ob->ref);
  }
  // An item still first in the inventory after its turn could not be taken out: the walk
  // ends rather than coming round to it again.
  if (d.item) {
    bool stuck = ob->contains == d.item;
    d.item = nullptr;
    if (stuck) return true;
  }
  object *item = ob->contains;
  if (!item) return true;
  d.item = item;
  if (object *doomed = inventory_item_to_destruct(ob, item)) start_destruction(stack, doomed);
  return false;
}

// The rest of the first stage, once shadows and inventory are dealt with.
void finish_destruction(object *ob) {
  remove_stats_for_object(ob);
  // Actions are not counted references to their owner: none may outlive it.
  remove_all_sent(ob);
  if (ob->super) {
    add_light(ob->super, -ob->total_light);
    object **link = &ob->super->contains;
    while (*link && *link != ob) link = &(*link)->next_inv;
    if (*link) *link = ob->next_inv;
  }
  if (!unlink_from_obj_list(ob)) fatal("Failed to delete object.\n");
  remove_object_hash(ob);
  if (ob->living_name) remove_living_name(ob);
  ob->super = nullptr;
  ob->next_inv = nullptr;
  ob->contains = nullptr;
  ob->flags &= static_cast<uint16_t>(~O_ENABLE_COMMANDS);
  ob->next_all = obj_list_destruct;
  obj_list_destruct = ob;
  set_heart_beat(ob, 0);
  ob->flags |= O_DESTRUCTED;
  ob->flags &= static_cast<uint16_t>(~O_BEING_DESTRUCTED);
  if (ob->interactive) remove_interactive(ob);
}

// An error raised by world code (move, destruct_env_of) ends every destruction still
// under way: those objects stay as they are, and can be destructed again later.
struct destruction_stack {
  std::vector<destruction> frames;
  ~destruction_stack() {
    for (destruction &d : frames) d.ob->flags &= static_cast<uint16_t>(~O_BEING_DESTRUCTED);
  }
};

} // namespace

void destruct_object(object *ob) {
  destruction_stack stack;
  if (!start_destruction(stack.frames, ob)) return;
  while (!stack.frames.empty()) {
    if (!destruction_step(stack.frames)) continue;
    object *done = stack.frames.back().ob;
    stack.frames.pop_back();
    finish_destruction(done);
  }
}

void destruct_object_value(svalue *v) {
  if (v->type != T_OBJECT) error("destruct_object: called without an object argument\n");
  destruct_object(v->u.ob);
}

void destruct2(object *ob) {
  if (d_flag > 1) debug_message("Destruct-2 object %s (ref %d)\n", ob->name, ob->ref);
  int n = ob->prog ? ob->prog->num_variables : 0;
  for (int i = 0; i < n; i++) {
    free_svalue(&ob->variables[i]);
    ob->variables[i] = const0n;
  }
  free_object(ob, "destruct_object");
}

void remove_destructed_objects() {
  replace_programs();
  while (object *ob = obj_list_destruct) {
    obj_list_destruct = ob->next_all;
    ob->next_all = nullptr;
    destruct2(ob);
  }
}

void reload_object(object *ob) {
  if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
  if (!ob->prog) return;
  if (ob->flags & O_SOCKET_OWNER) close_referencing_sockets(ob);
  for (int i = 0; i < ob->prog->num_variables; i++) {
    free_svalue(&ob->variables[i]);
    ob->variables[i] = const0n;
  }
  if (ob->shadowed && !ob->shadowing) {
    // Innermost shadow first; the object itself stays.
    while (ob->shadowed) destruct_object(ob->shadowed);
  } else {
    unlink_shadow(ob);
  }
  if (ob->living_name) remove_living_name(ob);
  ob->flags &= static_cast<uint16_t>(~O_ENABLE_COMMANDS);
  set_heart_beat(ob, 0);
  remove_all_call_out(ob);
  // Its own light goes (from it and every environment above); what it holds keeps theirs.
  int own_light = ob->total_light;
  for (object *item = ob->contains; item; item = item->next_inv) own_light -= item->total_light;
  add_light(ob, -own_light);
  ob->euid = nullptr;
  reset_object(ob, 0);
}

void add_ref(object *ob, const char *from) {
  ob->ref++;
  if (d_flag > 1) printf("Add ref to ob %s: %d (%s)\n", ob->name, ob->ref, from);
}

void free_object(object *ob, const char *from) {
  ob->ref--;
  if (d_flag > 1) printf("Subtr ref to ob %s: %d (%s)\n", ob->name, ob->ref, from);
  if (ob->ref > 0) return;
  if (d_flag) debug_message("free_object: %s.\n", ob->name);
  if (!(ob->flags & O_DESTRUCTED))
    fatal("FATAL: Object 0x%lx %s ref count 0, but not destructed (from %s).\n",
          reinterpret_cast<unsigned long>(ob), ob->name, from);
  if (ob->interactive) fatal("Tried to free an interactive object.\n");
  remove_swap_file(ob);
  tot_alloc_object--;
  tot_alloc_object_size -= static_cast<int64_t>(object_size(ob->prog ? ob->prog->num_variables : 0));
  if (ob->prog) free_prog(ob->prog, true);
  remove_all_sent(ob);
  if (ob->name && lookup_object_hash(ob->name) == ob) {
    if (d_flag > 1) debug_message("Free object %s\n", ob->name);
    fatal("Freeing object %s but name still in name table", ob->name);
  }
  xfree(ob->name);
  xfree(ob);
}
