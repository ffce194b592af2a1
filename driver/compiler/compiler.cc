// The compiler's declarations and program assembly: functions, global variables,
// inheritance, the program's string table, and the prologue and epilogue that turn the
// work areas into one program block.
#include "compiler/compiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "compiler/binaries.h"
#include "compiler/codegen.h"
#include "compiler/compiler_shared.h"
#include "compiler/functab_tree.h"
#include "compiler/instrs.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "core/debug.h"
#include "core/malloc.h"
#include "interpreter/errors.h"
#include "values/stralloc.h"
#include "world/object.h"

void run_parser();          // the generated parser
void reset_codegen_state(); // codegen.cc
void free_codegen_state();  // codegen.cc

program *prog;
char *inherit_file;
int exact_types;
int current_type;

namespace {

int heart_beat_index;

// 0xffff marks "no entry" in the 16-bit index fields, so a table holds one less.
constexpr int MAX_FUNCTIONS = 0xffff;
constexpr size_t MAX_LINES = 65534;

// The compiler stack: saved code offsets and state of enclosing constructs.
constexpr int COMPILER_STACK_SIZE = 200;
// Holds code offsets pushed by push_address. start_function pushes the body's start offset, and
// end_function_body pops it back as the function's offset; end_function_prototype pops it and
// discards it.
int comp_stack[COMPILER_STACK_SIZE];
int comp_stackp;
bool comp_stack_overflowed; // the parse ends at once

// The string table's hash: 256 chains of slot numbers keyed on the shared string's
// address; the links and use counts live in work areas 11 and 12.
constexpr uint16_t NO_SLOT = 0xffff;
// Chain heads indexed by string_hash. prologue fills them with 0xff bytes, so every head starts as
// NO_SLOT.
uint16_t string_heads[256];
// A string slot freed below the table's end, or -1. Only one is remembered, the lowest. Any other
// freed slot stays null until assemble_program fills it with an empty string.
int freed_string;

// Folding a sum of string literals ("a" + "b" + ...) joins one literal at a time. So that
// a long sum takes time linear in its length, the sum's slot is not given every
// intermediate text: while it is being folded it keeps its old shared string, out of the
// hash chains (no literal may share that slot now), and the text grows in joining_text;
// finish_string_join enters it when anything else needs the slot or the table.
int joining_slot = -1;
std::string joining_text;

// The function being compiled.
char *function_name;
// function_type and function_num_arg are saved by declare_function, because end_function_body
// needs them after the body has been parsed.
int function_type;
int function_num_arg;

// These views read the work areas as typed arrays. The counts come from current_size, so
// truncating an area shrinks them at once.
char **string_slots() { return reinterpret_cast<char **>(areas[A_STRINGS].block); }
uint16_t *string_links() { return reinterpret_cast<uint16_t *>(areas[A_STRING_NEXT].block); }
uint16_t *string_refs() { return reinterpret_cast<uint16_t *>(areas[A_STRING_REFS].block); }
int num_strings() { return static_cast<int>(areas[A_STRINGS].current_size / sizeof(char *)); }
variable *variables() { return reinterpret_cast<variable *>(areas[A_VARIABLES].block); }
int num_variables() { return static_cast<int>(areas[A_VARIABLES].current_size / sizeof(variable)); }
inherit *inherits() { return reinterpret_cast<inherit *>(areas[A_INHERITS].block); }
int num_inherits() { return static_cast<int>(areas[A_INHERITS].current_size / sizeof(inherit)); }

// The hash uses the address, not the text: shared strings of equal text share one address. For
// example, 0x12345678 ^ 0x1234 has low byte 0x78 ^ 0x34 = 0x4c.
int string_hash(const char *shared) {
  uintptr_t a = reinterpret_cast<uintptr_t>(shared);
  return static_cast<int>((a ^ (a >> 16)) & 0xff);
}

void add_uint16(int area, uint16_t v) { add_to_area(area, &v, sizeof v); }

// The lowest-indexed entry of that name in the by-name tree of `p`, or -1.
int find_in_tree(const program *p, const char *name) {
  // Without a shared copy of the name, the tree is not searched at all.
  const char *shared = findstring(name);
  return shared ? lookup_function(p->functions, p->function_root, shared) : -1;
}

// Each inherited variable is defined again in this program, in order. The parent's variables
// therefore follow the variable offset that inherit_program recorded before this call.
void copy_variables(const program *from, int modifiers) {
  for (int i = 0; i < from->num_variables; i++) {
    const variable &v = from->variable_names[i];
    int existing = verify_declared(v.name);
    if (existing >= 0 && (variables()[existing].type & MOD_NOMASK))
      yyerrorf("Illegal to redefine 'nomask' variable \"%s\"", v.name);
    int type = v.type | modifiers;
    // A variable that is public in the parent stays non-private, even when the inherit is declared
    // private.
    if (v.type & MOD_PUBLIC) type &= ~MOD_PRIVATE;
    // Variables that are private or hidden in the parent become hidden here, so verify_declared
    // skips them.
    define_variable(v.name, type, (v.type & MOD_PRIVATE) || (v.flags & VAR_HIDDEN));
  }
}

// Appends a copy of `from`'s function table; returns the index of its __INIT, or -1.
int copy_functions(const program *from, int modifiers, int inherit_index) {
  int init_index = -1;
  // The whole table is checked before anything is appended, so an overflow adds no entries.
  if (num_function_entries() + from->num_functions >= MAX_FUNCTIONS) {
    yyerror("Too many functions in program");
    return -1;
  }
  for (int i = 0; i < from->num_functions; i++) {
    function f = from->functions[i];
    // Names containing ':', such as "::__INIT", are hidden.
    if (strchr(f.name, ':')) f.flags |= FUNC_HIDDEN;
    f.name = ref_string(f.name);
    // For an inherited entry, offset holds the index of the inherit, and inherited_index holds the
    // slot in the parent's table.
    f.offset = static_cast<uint16_t>(inherit_index);
    f.inherited_index = static_cast<uint16_t>(i);
    // A nomask function stays inherited and cannot be replaced. Other visible functions are marked
    // undefined, so a local definition may take their entry. Those not defined locally are looked
    // up again by resolve_undefined_functions.
    if (f.type & MOD_NOMASK) {
      int existing = defined_function(f.name);
      if (existing >= 0 && !(function_entries()[existing].flags & FUNC_UNDEFINED))
        yyerrorf("Illegal to redefine 'nomask' function \"%s\"", f.name);
      f.flags |= FUNC_INHERITED;
    } else if (!(f.flags & FUNC_HIDDEN)) {
      f.flags |= FUNC_UNDEFINED;
    }
    int type = f.type | modifiers;
    if (f.type & MOD_PUBLIC) type &= ~MOD_PRIVATE;
    f.type = static_cast<uint16_t>(type);
    // Only the first heart_beat found among all inherits is kept.
    if (heart_beat_index == -1 && strcmp(f.name, "heart_beat") == 0) {
      heart_beat_index = num_function_entries();
    } else if (strcmp(f.name, "__INIT") == 0) {
      f.flags |= FUNC_INHERITED;
      // The parent's own __INIT is returned, so inherit_program can emit a call to it.
      init_index = i;
    }
    append_function_entry(f);
    // One entry per function keeps A_ARGUMENT_INDEX parallel to the function table;
    // argument_types_of relies on this.
    add_uint16(A_ARGUMENT_INDEX, NO_INDEX);
  }
  return init_index;
}

void free_string_table() {
  // The join is finished first, so its slot holds the joined string and the held-out one is
  // released.
  finish_string_join();
  for (int i = 0; i < num_strings(); i++)
    if (string_slots()[i]) free_string(string_slots()[i]);
}

// Releases everything a failed compilation entered into the work areas.
void discard_compilation() {
  // Function names, variable names and table strings are freed before free_areas drops the blocks
  // that list them.
  discard_function_entries();
  for (int i = 0; i < num_variables(); i++) free_string(variables()[i].name);
  free_string_table();
  free_areas();
}

// Copies the line-number table into its own block: element 0 counts the elements.
uint16_t *make_line_numbers() {
  size_t n = areas[A_LINENUMBERS].current_size / sizeof(uint16_t);
  uint16_t *table = static_cast<uint16_t *>(xalloc((n + 1) * sizeof(uint16_t)));
  // For example, 3 line entries give a block of 4 elements, with table[0] = 4.
  table[0] = static_cast<uint16_t>(n + 1);
  if (n) memcpy(table + 1, areas[A_LINENUMBERS].block, n * sizeof(uint16_t));
  return table;
}

void resolve_undefined_functions() {
  // Each entry still undefined takes a defined entry of the same name from this program. Failing
  // that, it is searched among the inherits; if neither has it, it stays undefined.
  for (int i = 0; i < num_function_entries(); i++) {
    function *f = &function_entries()[i];
    if (!(f->flags & FUNC_UNDEFINED)) continue;
    int found = lookup_function(function_entries(), a_functions_root, f->name);
    if (found >= 0 && !(function_entries()[found].flags & FUNC_UNDEFINED)) {
      *f = function_entries()[found];
      continue;
    }
    find_inherited(f);
  }
}

void copy_area(void *to, int area) {
  // No copy is made from an empty area, whose block may be null.
  if (areas[area].current_size) memcpy(to, areas[area].block, areas[area].current_size);
}

program *assemble_program() {
  int code = static_cast<int>(areas[A_PROGRAM].current_size);
  program *p = allocate_program_block(code, num_function_entries(), num_strings(), num_variables(),
                                      num_inherits());
  // The pointers in the areas are copied byte for byte, so the program takes over the table's
  // string references, names included.
  p->name = string_copy(main_file_name());
  p->id_number = get_id_number();
  p->line_numbers = make_line_numbers();
  p->heart_beat = heart_beat_index;
  copy_area(p->program, A_PROGRAM);
  copy_area(p->functions, A_FUNCTIONS);
  p->function_root = a_functions_root;
  // The join must be entered before the strings are copied, or its slot would keep the old text.
  finish_string_join();
  for (int i = 0; i < num_strings(); i++) {
    char *s = string_slots()[i];
    p->strings[i] = s ? s : make_shared_string(""); // a freed slot that was never reused
  }
  copy_area(p->variable_names, A_VARIABLES);
  copy_area(p->inherit, A_INHERITS);
  return p;
}

void epilogue() {
  free_all_local_names();
  free_codegen_state();
  // A failed compilation, or one stopped for an inherit, produces no program.
  if (num_parse_error > 0 || inherit_file) {
    discard_compilation();
    prog = nullptr;
    return;
  }
  // __INIT is defined at offset 0, where prologue placed a jump. upd_short patches that jump to
  // the end of the code, and the initializer is appended there. For example, with 500 bytes of
  // code the jump targets 500. exact_types is cleared so __INIT gets no strict flag and no
  // argument types.
  if (areas[A_INITIALIZER].current_size) {
    current_block = A_INITIALIZER;
    ins_f_byte(F_CONST0);
    ins_f_byte(F_RETURN);
    current_block = A_PROGRAM;
    exact_types = 0;
    define_new_function("__INIT", 0, 0, 0, 0, 0);
    upd_short(1, code_size());
    add_to_area(A_PROGRAM, areas[A_INITIALIZER].block, areas[A_INITIALIZER].current_size);
  }
  if (areas[A_LINENUMBERS].current_size / sizeof(uint16_t) > MAX_LINES) yyerror("Too many lines in file");
  if (areas[A_PROGRAM].current_size > 0xffff) yyerror("Program too large");
  // Checked again, because the two limits above can add errors.
  if (num_parse_error > 0) {
    discard_compilation();
    prog = nullptr;
    return;
  }
  // Resolution must come before assembly, which copies the function table.
  resolve_undefined_functions();
  prog = assemble_program();
  // A_PATCH holds the offsets of string switches, which are sorted in the assembled program. The
  // areas are freed only after save_binary, because `switches` points into A_PATCH.
  const uint16_t *switches = reinterpret_cast<uint16_t *>(areas[A_PATCH].block);
  size_t num_switches = areas[A_PATCH].current_size / sizeof(uint16_t);
  for (size_t i = 0; i < num_switches; i++) sort_string_switch(prog, switches[i]);
  if (pragma_save_binaries)
    save_binary(prog, areas[A_INCLUDES].block, areas[A_INCLUDES].current_size, switches, num_switches);
  free_areas();
  // The new program starts with exactly one reference, and each inherited program gains one.
  prog->ref = 0;
  reference_prog(prog, "epilog");
  for (int i = 0; i < prog->num_inherited; i++) reference_prog(prog->inherit[i].prog, "inheritance");
}

void prologue() {
  prog = nullptr;
  xfree(inherit_file);
  inherit_file = nullptr;
  // A compilation that was stopped leaves areas and state behind, so everything is reset here.
  free_areas();
  num_parse_error = 0;
  heart_beat_index = -1;
  comp_stackp = 0;
  comp_stack_overflowed = false;
  exact_types = 0;
  current_type = 0;
  current_block = A_PROGRAM;
  freed_string = -1;
  joining_slot = -1;
  memset(string_heads, 0xff, sizeof string_heads);
  free_all_local_names();
  reset_codegen_state();
  // A jump with a zero operand at offset 0. epilogue patches it to the initializer code when
  // __INIT exists.
  ins_f_byte(F_JUMP);
  ins_short(0);
}

} // namespace

// Resolves a name (plain, "::name" or "prefix::name") among the inherited programs: the
// first inherit whose program defines it visibly. Fills `entry` and returns true.
bool find_inherited(function *entry) {
  const char *name = entry->name;
  std::string prefix;
  // "room::f" gives prefix "room" and name "f". "::f" gives an empty prefix, which accepts every
  // inherit.
  const char *colons = strstr(name, "::");
  bool scoped = colons != nullptr;
  if (scoped) {
    prefix.assign(name, colons - name);
    name = colons + 2;
  }
  for (int i = 0; i < num_inherits(); i++) {
    const program *p = inherits()[i].prog;
    if (scoped && !prefix.empty()) {
      // The program's name loses its last two characters (".c") and must end with the prefix. For
      // example, "/std/room.c" becomes "/std/room", which matches "room".
      std::string file = p->name;
      if (file.size() >= 2) file.resize(file.size() - 2);
      if (file.size() < prefix.size() ||
          file.compare(file.size() - prefix.size(), prefix.size(), prefix) != 0)
        continue;
    }
    int found = find_in_tree(p, name);
    if (found < 0) continue;
    const function &f = p->functions[found];
    // An undefined or hidden function in this inherit is skipped, and the search goes on to the
    // next inherit.
    if (f.flags & (FUNC_UNDEFINED | FUNC_HIDDEN)) continue;
    // The parent's flags are taken without its hidden bit, plus FUNC_INHERITED, while the entry
    // keeps its own hidden bit. When nothing matches, the entry is left unchanged.
    entry->flags = static_cast<uint8_t>((f.flags & ~FUNC_HIDDEN & 0xff) | FUNC_INHERITED |
                                        (entry->flags & FUNC_HIDDEN));
    entry->offset = static_cast<uint16_t>(i);
    entry->inherited_index = static_cast<uint16_t>(found);
    entry->num_arg = f.num_arg;
    entry->num_local = f.num_local;
    entry->type = f.type;
    return true;
  }
  return false;
}

// ---- Compiler stack ----

void push_explicit(int value) {
  // On overflow the value is dropped and the flag is set; compile_aborted then reports it, so the
  // parse can stop.
  if (comp_stackp >= COMPILER_STACK_SIZE) {
    yyerror("Compiler stack overflow");
    comp_stack_overflowed = true;
    return;
  }
  comp_stack[comp_stackp++] = value;
}

void push_address() { push_explicit(code_size()); }

bool compile_aborted() { return comp_stack_overflowed; }

int pop_address() {
  if (comp_stackp == 0) fatal("Compiler stack underflow.\n");
  return comp_stack[--comp_stackp];
}

// ---- Types ----

bool compatible_types(int t1, int t2) {
  if (t1 == TYPE_UNKNOWN || t2 == TYPE_UNKNOWN) return true;
  if (t1 == t2) return true;
  // Every pair of basic types but unknown and buffer passes.
  if ((t1 & 7) && (t2 & 7)) return true;
  if (t1 == TYPE_ANY || t2 == TYPE_ANY) return true;
  // Two array types match when either is an array of any.
  if ((t1 & MOD_ARRAY) && (t2 & MOD_ARRAY)) {
    if ((t1 & (TYPE_MOD_MASK | MOD_ARRAY)) == (TYPE_ANY | MOD_ARRAY)) return true;
    if ((t2 & (TYPE_MOD_MASK | MOD_ARRAY)) == (TYPE_ANY | MOD_ARRAY)) return true;
  }
  return false;
}

void type_error(const char *message, int type) {
  std::string printed = type_to_string(type);
  // When the message plus the type name exceeds 94 characters, only the message is reported.
  if (strlen(message) + printed.size() > 94) {
    yyerror(message);
    return;
  }
  std::string text = std::string(message) + ": \"" + printed + "\"";
  yyerror(text.c_str());
}

std::string get_two_types(int t1, int t2) {
  return "( " + type_to_string(t1) + "vs " + type_to_string(t2) + ")";
}

// ---- The string table ----

static void link_slot(int index) {
  // The slot goes to the head of its chain, so each chain lists the newest slots first.
  int h = string_hash(string_slots()[index]);
  string_links()[index] = string_heads[h];
  string_heads[h] = static_cast<uint16_t>(index);
}

// False when the slot is not in its chain.
static bool unlink_slot(int index) {
  // Walking pointers to the links lets the same code remove a head or a middle slot. The slot must
  // be non-null, because its own string is hashed. The joining slot is out of its chain, so
  // unlinking it fails.
  uint16_t *link = &string_heads[string_hash(string_slots()[index])];
  while (*link != NO_SLOT && *link != index) link = &string_links()[*link];
  if (*link == NO_SLOT) return false;
  *link = string_links()[index];
  return true;
}

int store_prog_string(const char *text) {
  // When the text is already in the table, the extra reference from make_shared_string is dropped
  // and the slot's count rises instead.
  char *shared = make_shared_string(text);
  int h = string_hash(shared);
  for (uint16_t i = string_heads[h]; i != NO_SLOT; i = string_links()[i]) {
    if (string_slots()[i] == shared) {
      string_refs()[i]++;
      free_string(shared);
      return i;
    }
  }
  int slot;
  if (freed_string >= 0) {
    slot = freed_string;
    freed_string = -1;
    string_slots()[slot] = shared;
    string_refs()[slot] = 1;
  } else {
    slot = num_strings();
    // Index 0xffff would equal NO_SLOT. On this error slot 0 is returned, so the caller still gets
    // a valid index.
    if (slot >= 0xffff) {
      yyerror("Too many strings in program");
      free_string(shared);
      return 0;
    }
    add_to_area(A_STRINGS, &shared, sizeof shared);
    add_uint16(A_STRING_NEXT, NO_SLOT);
    add_uint16(A_STRING_REFS, 1);
  }
  link_slot(slot);
  return slot;
}

void free_prog_string(int index) {
  if (index < 0 || index >= num_strings()) {
    yyerror("free_prog_string: index out of range.\n");
    return;
  }
  // Finishing the join first puts the slot back in its chain; otherwise unlink_slot would fail on
  // it.
  if (index == joining_slot) finish_string_join();
  if (--string_refs()[index] > 0) return;
  if (!unlink_slot(index)) {
    yyerror("free_prog_string: string not in prog table.\n");
    return;
  }
  free_string(string_slots()[index]);
  string_slots()[index] = nullptr;
  // Only the last slot shrinks the table. A lower freed slot stays null.
  if (index == num_strings() - 1) {
    areas[A_STRINGS].current_size -= sizeof(char *);
    areas[A_STRING_NEXT].current_size -= sizeof(uint16_t);
    areas[A_STRING_REFS].current_size -= sizeof(uint16_t);
    if (freed_string >= index) freed_string = -1;
  } else if (freed_string < 0 || index < freed_string) {
    freed_string = index;
  }
}

// For "a" + "b" + "c": the first call unlinks a's slot, sets joining_text to "a", appends "b" and
// frees b. The next call finds ia == joining_slot and only appends "c".
int join_prog_strings(int ia, int ib) {
  if (ia != joining_slot) {
    finish_string_join();
    if (ia == ib || string_refs()[ia] != 1) {
      // Other uses share a's slot: the sum gets a slot of its own.
      std::string text = std::string(string_slots()[ia]) + string_slots()[ib];
      // Freeing the higher slot first lets both trailing slots go. For example, with slots 0–4, ia
      // = 3 and ib = 4: freeing 4 makes 3 the last, so 3 is truncated too. The reverse order would
      // leave 3 as a hole.
      free_prog_string(std::max(ia, ib));
      free_prog_string(std::min(ia, ib));
      return store_prog_string(text.c_str());
    }
    unlink_slot(ia);
    joining_slot = ia;
    joining_text = string_slots()[ia];
  }
  joining_text += string_slots()[ib];
  free_prog_string(ib);
  return ia;
}

void finish_string_join() {
  if (joining_slot < 0) return;
  int slot = joining_slot;
  // joining_slot is cleared before the slot is relinked, so the table is never treated as joining
  // again.
  joining_slot = -1;
  char *joined = make_shared_string(joining_text.c_str());
  free_string(string_slots()[slot]);
  string_slots()[slot] = joined;
  // Swapping with an empty string releases the buffer, which clearing would keep.
  std::string().swap(joining_text);
  link_slot(slot);
}

// ---- Functions ----

int define_new_function(const char *name, int num_arg, int num_local, int offset, int flags,
                        int type) {
  int num = defined_function(name);
  // An existing entry may be filled in only when it is undefined or inherited; a prototype is
  // always accepted.
  if (num >= 0) {
    function *f = &function_entries()[num];
    if (!(f->flags & (FUNC_UNDEFINED | FUNC_INHERITED)) && !(flags & FUNC_PROTOTYPE)) {
      yyerrorf("Redeclaration of function %s.", name);
      return num;
    }
    if ((f->type & MOD_NOMASK) && !(f->flags & FUNC_PROTOTYPE) && !(flags & FUNC_PROTOTYPE))
      yyerrorf("Illegal to redefine 'nomask' function \"%s\"", name);
    // With strict types, a new declaration is checked against an earlier typed one.
    if (exact_types && f->type != 0) {
      if (f->num_arg != num_arg && !(f->type & MOD_VARARGS) && !(flags & FUNC_PROTOTYPE))
        yyerror("Incorrect number of arguments.");
      else if (!(f->flags & FUNC_STRICT_TYPES))
        yyerror("Called function not compiled with type testing.");
    }
    // A prototype leaves an existing entry as it is.
    if (flags & FUNC_PROTOTYPE) return num;
    // A definition replaces whatever was inherited. inherited_index is reset, and the entry's
    // earlier argument-type record stays.
    f->num_arg = static_cast<uint8_t>(num_arg);
    f->num_local = static_cast<uint8_t>(num_local);
    f->flags = static_cast<uint8_t>(flags | (exact_types ? FUNC_STRICT_TYPES : 0));
    f->offset = static_cast<uint16_t>(offset);
    f->inherited_index = 0;
    f->type = static_cast<uint16_t>(type);
    return num;
  }
  if (num_function_entries() >= MAX_FUNCTIONS) {
    yyerror("Too many functions in program");
    return 0;
  }
  function f{};
  f.name = make_shared_string(name);
  f.offset = static_cast<uint16_t>(offset);
  f.type = static_cast<uint16_t>(type);
  f.num_local = static_cast<uint8_t>(num_local);
  f.num_arg = static_cast<uint8_t>(num_arg);
  f.flags = static_cast<uint8_t>(flags | (exact_types ? FUNC_STRICT_TYPES : 0));
  int index = append_function_entry(f);
  if (strcmp(name, "heart_beat") == 0) heart_beat_index = index;
  // Argument types are recorded only for typed functions with arguments. For example, f(int,
  // string) then g(object) get starts 0 and 2 in A_ARGUMENT_TYPES.
  if (exact_types && num_arg > 0) {
    add_uint16(A_ARGUMENT_INDEX,
               static_cast<uint16_t>(areas[A_ARGUMENT_TYPES].current_size / sizeof(uint16_t)));
    for (int i = 0; i < num_arg; i++) add_uint16(A_ARGUMENT_TYPES, type_of_locals[i]);
  } else {
    add_uint16(A_ARGUMENT_INDEX, NO_INDEX);
  }
  return index;
}

// The declared argument types of function `index`, or null; *count gets how many.
const uint16_t *argument_types_of(int index) {
  size_t entries = areas[A_ARGUMENT_INDEX].current_size / sizeof(uint16_t);
  // Indices past the table, or entries marked NO_INDEX, have no recorded types.
  if (static_cast<size_t>(index) >= entries) return nullptr;
  uint16_t start = reinterpret_cast<uint16_t *>(areas[A_ARGUMENT_INDEX].block)[index];
  if (start == NO_INDEX) return nullptr;
  return reinterpret_cast<uint16_t *>(areas[A_ARGUMENT_TYPES].block) + start;
}

void start_function(const char *name, int type) {
  (void)name;
  // The pushed start offset is popped by end_function_body or end_function_prototype.
  push_address();
  if (type & TYPE_MOD_MASK) {
    // exact_types is nonzero only while compiling a function whose return type was given.
    exact_types = type & (TYPE_MOD_MASK | MOD_ARRAY);
  } else {
    exact_types = 0;
    if (pragma_strict_types) yyerror("\"#pragma strict_types\" requires type of function");
  }
}

void add_argument(const char *name, int type) {
  if (exact_types && type == 0) {
    yyerror("Missing type for argument");
    type = TYPE_ANY;
  }
  add_local_name(name, type);
}

void declare_function(const char *name, int type) {
  xfree(function_name);
  function_name = string_copy(name);
  function_type = type;
  // The arguments are the only locals at this point.
  function_num_arg = current_number_of_locals;
  // The prototype is entered before the body, so calls inside the body already find the function.
  define_new_function(name, current_number_of_locals, 0, 0, FUNC_UNDEFINED | FUNC_PROTOTYPE, type);
}

void end_function_prototype() {
  pop_address();
  reset_function_state();
}

void end_function_body(const char *, int) {
  int start = pop_address();
  int num_arg = function_num_arg;
  // Arguments were the first locals; the rest, plus slots for the break stack.
  int locals = current_number_of_locals - num_arg + (max_break_stack_need() + 7) / 8;
  define_new_function(function_name, num_arg, locals, start, 0, function_type);
  // Falling off the end of a body returns 0.
  ins_f_byte(F_CONST0);
  ins_f_byte(F_RETURN);
  reset_function_state();
}

void reset_function_state() {
  free_all_local_names();
  reset_break_stack_need();
  exact_types = 0;
  xfree(function_name);
  function_name = nullptr;
}

// ---- Variables ----

int verify_declared(const char *name) {
  // Names are compared by shared address; a name never shared can match no variable. The first
  // visible match, the lowest index, wins.
  const char *shared = findstring(name);
  if (!shared) return -1;
  for (int i = 0; i < num_variables(); i++) {
    if (variables()[i].name == shared && !(variables()[i].flags & VAR_HIDDEN)) return i;
  }
  return -1;
}

void define_variable(const char *name, int type, int hidden) {
  int existing = verify_declared(name);
  if (existing >= 0 && (variables()[existing].type & MOD_NOMASK))
    yyerrorf("Illegal to redefine 'nomask' variable \"%s\"", name);
  // The variable is still added. end_global_initializer emits its index as one byte.
  if (num_variables() >= 256) yyerror("Too many global variables");
  variable v{make_shared_string(name), static_cast<uint16_t>(type),
             static_cast<uint16_t>(hidden ? VAR_HIDDEN : 0)};
  add_to_area(A_VARIABLES, &v, sizeof v);
}

// Set after one "Missing type" error, so a declaration reports it only once; new_declaration
// clears it.
static bool missing_type_reported;

void new_declaration() { missing_type_reported = false; }

void declare_global(const char *name, int type) {
  if (current_type == 0 && !missing_type_reported) {
    yyerror("Missing type");
    missing_type_reported = true;
  }
  define_variable(name, type, 0);
}

// Initializer code collects in A_INITIALIZER, which epilogue appends after all function bodies as
// __INIT.
void start_global_initializer() { current_block = A_INITIALIZER; }

void end_global_initializer(const char *name, int type, const expr_value &value) {
  int index = verify_declared(name);
  ins_f_byte(F_PUSH_IDENTIFIER_LVALUE);
  // Index 0 is emitted when the name is not found.
  ins_byte(index < 0 ? 0 : index);
  ins_f_byte(F_VOID_ASSIGN);
  current_block = A_PROGRAM;
  if (!compatible_types(type, value.type)) {
    std::string message = "Type mismatch " + get_two_types(type, value.type) + " when initializing " + name;
    yyerror(message.c_str());
  }
}

int declare_local(const char *name, int type) { return add_local_name(name, type); }

void end_local_initializer(int index, const char *name, int type, const expr_value &value) {
  ins_f_byte(F_PUSH_LOCAL_VARIABLE_LVALUE);
  ins_byte(index);
  ins_f_byte(F_VOID_ASSIGN);
  if (!compatible_types(type, value.type)) {
    std::string message = "Type mismatch " + get_two_types(type, value.type) + " when initializing " + name;
    yyerror(message.c_str());
  }
}

// ---- Inheritance ----

bool inherit_program(const char *file, int modifiers) {
  object *ob = find_object2(file);
  // The missing file is recorded, and epilogue then discards this compilation.
  if (!ob) {
    inherit_file = string_copy(file);
    return false;
  }
  program *from = ob->prog;
  int inherit_index = num_inherits();
  // The entry records where the parent's functions and variables begin in this program.
  inherit entry{from, static_cast<uint16_t>(num_function_entries()),
                static_cast<uint16_t>(num_variables())};
  add_to_area(A_INHERITS, &entry, sizeof entry);
  copy_variables(from, modifiers);
  int init_index = copy_functions(from, modifiers, inherit_index);
  // A hidden "::__INIT" entry lets this program's initializer call the parent's __INIT with 0
  // arguments and discard the result.
  if (init_index >= 0) {
    function f{};
    f.name = make_shared_string("::__INIT");
    f.flags = FUNC_INHERITED | FUNC_STRICT_TYPES | FUNC_HIDDEN;
    f.type = TYPE_VOID;
    f.offset = static_cast<uint16_t>(inherit_index);
    f.inherited_index = static_cast<uint16_t>(init_index);
    int index = append_function_entry(f);
    add_uint16(A_ARGUMENT_INDEX, NO_INDEX);
    int saved = current_block;
    current_block = A_INITIALIZER;
    ins_f_byte(F_CALL_FUNCTION_BY_ADDRESS);
    ins_short(index);
    ins_byte(0);
    ins_f_byte(F_POP);
    current_block = saved;
  }
  return true;
}

// ---- Running a compilation ----

void compile_file() {
  prologue();
  run_parser();
  epilogue();
}

program *compile_source(const char *name, FILE *stream) {
  xfree(current_file);
  current_file = string_copy(name);
  start_new_file(stream);
  compile_file();
  end_new_file();
  // The file's errors go to the master only now that the compiler's state is put away,
  // since its log_error, domain_file and author_file may load objects. What the loader
  // reads of this compilation is kept aside meanwhile.
  program *result = prog;
  int errors = num_parse_error;
  char *inherit = inherit_file;
  inherit_file = nullptr;
  report_compile_errors();
  // Reporting may run other compilations, which reset these globals, so this compilation's values
  // are put back.
  num_parse_error = errors;
  // Any inherit_file set during reporting is freed, then this compilation's is restored.
  xfree(inherit_file);
  inherit_file = inherit;
  // Saving asks the master too, so it also waits until now.
  if (result && !save_pending_binary(result)) {
    free_prog(result, true);
    error("String to long for save_binary.\n");
  }
  return result;
}

char *the_file_name(const char *name) {
  size_t len = strlen(name);
  // For example, "room.c" (length 6) gets a 6-byte buffer holding "/room".
  if (len <= 2) return string_copy(name);
  char *s = static_cast<char *>(xalloc(len));
  s[0] = '/';
  memcpy(s + 1, name, len - 2);
  s[len - 1] = '\0';
  return s;
}
