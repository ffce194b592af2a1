// Program blocks: layout, relocation, type words and the walk through inheritance.
//
// Block layout: [program record][code][function table][string table][variable table]
// [inherit table]. Every table starts on an 8-byte boundary (the tables hold pointers,
// which need that alignment on a 64-bit host). The derived tables, in an allocation of
// their own: [decoded code][stack needs], the second on an 8-byte boundary.
#include "compiler/program.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <vector>

#include "compiler/bytecode.h"
#include "core/debug.h"
#include "core/config.h"
#include "core/malloc.h"
#include "values/stralloc.h"
#include "world/swap.h"

int64_t total_prog_block_size;
int64_t total_num_prog_blocks;

static uint32_t next_id_number = 1;

// Rounds up to the next multiple of 8, for example 13 becomes (13 + 7) & ~7 = 16 and 16 stays 16.
static size_t align_up(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Where each table of a block with these counts starts, and the block's size.
struct block_layout {
  size_t code, functions, strings, variables, inherits, size;
};

// Each table starts where the previous one ends, rounded up to 8; for example, with the code at
// offset A (a multiple of 8) and code_size 10, the function table starts at A + 16.
static block_layout layout_of(int code_size, int num_functions, int num_strings, int num_variables,
                              int num_inherited) {
  block_layout l;
  size_t at = align_up(sizeof(program));
  l.code = at;
  at = align_up(at + static_cast<size_t>(code_size));
  l.functions = at;
  at = align_up(at + sizeof(function) * num_functions);
  l.strings = at;
  at = align_up(at + sizeof(char *) * num_strings);
  l.variables = at;
  at = align_up(at + sizeof(variable) * num_variables);
  l.inherits = at;
  l.size = align_up(at + sizeof(inherit) * num_inherited);
  return l;
}

// One decoded byte per code byte, padded to 8, then two bytes per function; for example,
// program_size 13 with 3 functions gives 16 + 6 = 22 bytes.
static size_t derived_size(const program *prog) {
  return align_up(prog->program_size) + sizeof(uint16_t) * prog->num_functions;
}

program *allocate_program_block(int code_size, int num_functions, int num_strings,
                                int num_variables, int num_inherited, bool zeroed) {
  block_layout l = layout_of(code_size, num_functions, num_strings, num_variables, num_inherited);
  char *block = static_cast<char *>(xalloc(l.size));
  // A full zeroing leaves every name and string slot null, which free_program_block then skips;
  // with `zeroed` false the tables hold whatever the allocator returned until the caller copies
  // over them.
  memset(block, 0, zeroed ? l.size : sizeof(program));
  program *prog = reinterpret_cast<program *>(block);
  prog->program = block + l.code;
  prog->functions = reinterpret_cast<function *>(block + l.functions);
  prog->strings = reinterpret_cast<char **>(block + l.strings);
  prog->variable_names = reinterpret_cast<variable *>(block + l.variables);
  // With no inherits the pointer stays null rather than pointing at an empty table at the block's
  // end, so the relocation helpers leave it untouched.
  prog->inherit = num_inherited ? reinterpret_cast<inherit *>(block + l.inherits) : nullptr;
  prog->total_size = static_cast<uint32_t>(l.size);
  // The counts and the code size are kept in 16-bit fields.
  prog->program_size = static_cast<uint16_t>(code_size);
  prog->num_functions = static_cast<uint16_t>(num_functions);
  prog->num_strings = static_cast<uint16_t>(num_strings);
  prog->num_variables = static_cast<uint16_t>(num_variables);
  prog->num_inherited = static_cast<uint16_t>(num_inherited);
  prog->function_root = NO_INDEX;
  prog->heart_beat = -1;
  prog->line_swap_index = -1;
  total_prog_block_size += prog->total_size;
  total_num_prog_blocks++;
  return prog;
}

void allocate_derived_tables(program *prog) {
  size_t size = derived_size(prog);
  char *tables = static_cast<char *>(xalloc(size));
  prog->decoded = reinterpret_cast<unsigned char *>(tables);
  // Padding the decoded bytes to 8 keeps the 16-bit stack-need entries aligned, whatever the code
  // size.
  prog->stack_needs = reinterpret_cast<uint16_t *>(tables + align_up(prog->program_size));
  total_prog_block_size += static_cast<int64_t>(size);
}

void free_derived_tables(program *prog) {
  // The early return lets this run on a program whose tables are already gone without changing the
  // totals a second time.
  if (!prog->decoded) return;
  total_prog_block_size -= static_cast<int64_t>(derived_size(prog));
  xfree(prog->decoded);
  prog->decoded = nullptr;
  prog->stack_needs = nullptr;
}

size_t program_memory(const program *prog) {
  return prog->total_size + (prog->decoded ? derived_size(prog) : 0);
}

// The string references are released while the block is still readable, and the derived tables are
// freed before the block because derived_size reads `program_size` and `num_functions` from it.
void free_program_block(program *prog, bool free_sub_strings) {
  if (free_sub_strings) {
    for (int i = 0; i < prog->num_functions; i++)
      if (prog->functions[i].name) free_string(prog->functions[i].name);
    for (int i = 0; i < prog->num_strings; i++)
      if (prog->strings[i]) free_string(prog->strings[i]);
    for (int i = 0; i < prog->num_variables; i++)
      if (prog->variable_names[i].name) free_string(prog->variable_names[i].name);
  }
  remove_line_swap(prog);
  free_derived_tables(prog);
  total_prog_block_size -= prog->total_size;
  total_num_prog_blocks--;
  xfree(prog->name);
  xfree(prog->line_numbers);
  xfree(prog);
}

uint32_t get_id_number() { return next_id_number++; }

void sort_string_switch(program *prog, int switch_offset) {
  unsigned char *code = reinterpret_cast<unsigned char *>(prog->program);
  // The switch header holds the case table's start at +2 and its end at +4; each entry begins with
  // a 32-bit string-table index.
  int table = read_u16(code + switch_offset + 2);
  int end = read_u16(code + switch_offset + 4);
  struct entry {
    uintptr_t address;
    unsigned char bytes[CASE_ENTRY_SIZE];
  };
  std::vector<entry> entries;
  // Only whole entries are taken; trailing bytes shorter than CASE_ENTRY_SIZE are left where they
  // are.
  for (int at = table; at + CASE_ENTRY_SIZE <= end; at += CASE_ENTRY_SIZE) {
    entry e;
    int index = read_i32(code + at);
    // An index outside the string table gets address 0, so such entries sort first.
    e.address = index >= 0 && index < prog->num_strings ? reinterpret_cast<uintptr_t>(prog->strings[index]) : 0;
    memcpy(e.bytes, code + at, CASE_ENTRY_SIZE);
    entries.push_back(e);
  }
  // The stable sort keeps entries with equal addresses in their compiled order; only the raw entry
  // bytes are written back, so the addresses themselves never reach the code.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const entry &a, const entry &b) { return a.address < b.address; });
  for (size_t i = 0; i < entries.size(); i++)
    memcpy(code + table + i * CASE_ENTRY_SIZE, entries[i].bytes, CASE_ENTRY_SIZE);
}

void reference_prog(program *prog, const char *from) {
  prog->ref++;
  if (d_flag > 1) printf("reference_prog: %s ref %d (%s)\n", prog->name, prog->ref, from);
}

void free_prog(program *prog, bool free_sub_strings) {
  // The count is decremented first, so the program is freed only when this was the last reference.
  if (--prog->ref > 0) return;
  // Only reached when the count was already 0 before this call.
  if (prog->ref < 0) fatal("Negative ref count for prog ref.\n");
  if (d_flag > 1) printf("free_prog: %s\n", prog->name);
  // Each inherit entry holds one reference, released here only with `free_sub_strings`, and
  // recursively, so a chain is freed from the top down.
  if (free_sub_strings)
    for (int i = 0; i < prog->num_inherited; i++) free_prog(prog->inherit[i].prog, true);
  free_program_block(prog, free_sub_strings);
}

std::string type_to_string(int type) {
  static const char *const basic_names[] = {"unknown", "void",     "int",   "string", "object",
                                            "mapping", "function", "float", "buffer", "mixed"};
  int basic = type & TYPE_MOD_MASK;
  // The check keeps `basic` within basic_names; for example, MOD_STATIC | TYPE_NUMBER = 0x102
  // gives basic 2 and prints "static int ".
  if (basic > TYPE_ANY || (type & MOD_BAD)) fatal("Bad type\n");
  std::string text;
  if (type & MOD_STATIC) text += "static ";
  if (type & MOD_NOMASK) text += "nomask ";
  if (type & MOD_PRIVATE) text += "private ";
  if (type & MOD_PROTECTED) text += "protected ";
  if (type & MOD_PUBLIC) text += "public ";
  if (type & MOD_VARARGS) text += "varargs ";
  text += basic_names[basic];
  text += " ";
  if (type & MOD_ARRAY) text += "* ";
  return text;
}

// Relocation works on integers: a null pointer stays 0, and no table starts at offset 0
// (the record is there), so 0 is never a real offset.
template <typename T> static void shift_out(T *&field, uintptr_t base) {
  if (field) field = reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(field) - base);
}
template <typename T> static void shift_in(T *&field, uintptr_t base) {
  if (field) field = reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(field) + base);
}
static unsigned long as_long(const void *p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// The offsets are taken from the record's own address, so the block may be moved between
// locate_out and locate_in, provided locate_in runs on the block at its new address.
void locate_out(program *prog) {
  uintptr_t base = reinterpret_cast<uintptr_t>(prog);
  // The trace is printed before the shift, so it shows the live addresses.
  if (d_flag > 1)
    debug_message("locate_out: %lX %lX %lX %lX %lX %lX %lX\n", as_long(prog->program),
                  as_long(prog->functions), as_long(prog->strings),
                  as_long(prog->variable_names), as_long(prog->inherit),
                  as_long(prog->argument_types), as_long(prog->type_start));
  shift_out(prog->program, base);
  shift_out(prog->functions, base);
  shift_out(prog->strings, base);
  shift_out(prog->variable_names, base);
  shift_out(prog->inherit, base);
  // `argument_types` is shifted only when `type_start` is set.
  if (prog->type_start) {
    shift_out(prog->argument_types, base);
    shift_out(prog->type_start, base);
  }
}

void locate_in(program *prog) {
  uintptr_t base = reinterpret_cast<uintptr_t>(prog);
  shift_in(prog->program, base);
  shift_in(prog->functions, base);
  shift_in(prog->strings, base);
  shift_in(prog->variable_names, base);
  shift_in(prog->inherit, base);
  if (prog->type_start) {
    shift_in(prog->argument_types, base);
    shift_in(prog->type_start, base);
  }
  if (d_flag > 1)
    debug_message("locate_in: %lX %lX %lX %lX %lX %lX\n", as_long(prog->program),
                  as_long(prog->functions), as_long(prog->strings),
                  as_long(prog->variable_names), as_long(prog->inherit),
                  as_long(prog->argument_types));
}

// Each FUNC_INHERITED step looks up the inherit entry named by `offset`, adds its two index
// offsets and moves to `inherited_index` in that program; for example, an entry whose inherit has
// function offset 10, reached through an inherit with offset 4, resolves with
// function_index_offset 14.
resolved_function resolve_function(program *prog, int index) {
  resolved_function r{prog, &prog->functions[index], 0, 0};
  // The loop ends at the first entry that is not inherited, the one whose code is actually run.
  while (r.func->flags & FUNC_INHERITED) {
    const inherit &inh = r.prog->inherit[r.func->offset];
    r.function_index_offset += inh.function_index_offset;
    r.variable_index_offset += inh.variable_index_offset;
    int next = r.func->inherited_index;
    r.prog = inh.prog;
    r.func = &r.prog->functions[next];
  }
  return r;
}

int line_of_offset(const uint16_t *line_numbers, int offset) {
  if (!line_numbers) return 0;
  int count = line_numbers[0]; // elements, including this one
  // Entry n is where line n ends, so an offset equal to an end belongs to that line; with the
  // table {4, 10, 25, 40}, offset 10 gives 1, offset 12 gives 2 and offset 50 gives 0.
  int lo = 1, hi = count - 1, found = 0;
  // With count 0 or 1 the range is empty and the result is 0.
  while (lo <= hi) { // entries never decrease: the first one >= offset
    int mid = (lo + hi) / 2;
    if (line_numbers[mid] >= offset) {
      found = mid;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return found;
}
