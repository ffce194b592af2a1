// Program replacement.
#include "world/replace_program.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "compiler/program.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "world/object.h"
#include "world/swap.h"

replace_ob *obj_list_replace;

namespace {

// Depth first in inherit order through prog's inherits and theirs. On the way back the
// variable offsets of the inherits on the path add up to the index of the found
// program's first variable in prog. `searched` holds programs known not to contain the
// name, so that a program reached along many paths is searched once.
program *search_inherited(const char *name, program *prog, int *offset,
                          std::unordered_set<const program *> &searched) {
  for (int i = 0; i < prog->num_inherited; i++) {
    const inherit &in = prog->inherit[i];
    if (strcmp(name, in.prog->name) == 0) {
      *offset = in.variable_index_offset;
      return in.prog;
    }
    if (searched.count(in.prog)) continue;
    if (program *found = search_inherited(name, in.prog, offset, searched)) {
      *offset += in.variable_index_offset;
      return found;
    }
    searched.insert(in.prog);
  }
  return nullptr;
}

void schedule_replacement(object *ob, program *new_prog, int offset) {
  replace_ob *r = obj_list_replace;
  while (r && r->ob != ob) r = r->next;
  reference_prog(new_prog, "replace_program");
  if (r) {
    free_prog(r->new_prog, true);
  } else {
    r = static_cast<replace_ob *>(xalloc(sizeof(replace_ob)));
    add_ref(ob, "replace_program");
    r->ob = ob;
    r->next = obj_list_replace;
    obj_list_replace = r;
  }
  r->new_prog = new_prog;
  r->var_offset = offset;
}

// Takes ob out of the shadow chain it is part of as a shadow.
void unlink_shadow(object *ob) {
  if (!ob->shadowing) return;
  if (ob->shadowed) ob->shadowed->shadowing = ob->shadowing;
  ob->shadowing->shadowed = ob->shadowed;
  ob->shadowing = ob->shadowed = nullptr;
}

// Keeps exactly the variables of the new program, values and all, at the front; the
// record's program reference passes to the object.
void carry_out(replace_ob *r) {
  object *ob = r->ob;
  program *old = ob->prog;
  int old_count = old->num_variables;
  int new_count = r->new_prog->num_variables;
  int first = r->var_offset;
  for (int i = 0; i < first; i++) free_svalue(&ob->variables[i]);
  for (int i = first + new_count; i < old_count; i++) free_svalue(&ob->variables[i]);
  memmove(ob->variables, ob->variables + first, sizeof(svalue) * new_count);
  for (int i = new_count; i < old_count; i++) ob->variables[i] = const0n;
  // The record keeps its size; only the slots it still uses (at least one, as for any
  // record) count as object memory from now on.
  tot_alloc_object_size -=
      static_cast<int64_t>(sizeof(svalue)) * (std::max(old_count, 1) - std::max(new_count, 1));
  remove_swap_file(ob); // its swap place holds the old program
  ob->prog = r->new_prog;
  r->new_prog = nullptr;
  free_prog(old, true);
  ob->flags |= O_CLONE | O_VIRTUAL;
  unlink_shadow(ob);
}

} // namespace

void replace_programs() {
  replace_ob *pending = obj_list_replace;
  obj_list_replace = nullptr;
  while (replace_ob *r = pending) {
    pending = r->next;
    // A swapped object has no program in memory; its replacement waits for a pass after
    // a call has brought the program back.
    if ((r->ob->flags & (O_SWAPPED | O_DESTRUCTED)) == O_SWAPPED) {
      r->next = obj_list_replace;
      obj_list_replace = r;
      continue;
    }
    // A destructed object loses its variables anyway.
    if (!(r->ob->flags & O_DESTRUCTED)) carry_out(r);
    if (r->new_prog) free_prog(r->new_prog, true);
    free_object(r->ob, "replace_programs");
    xfree(r);
  }
}

void f_replace_program(int, int) {
  if (!current_object) error("replace_program called with no current object\n");
  if (current_object == simul_efun_ob) error("replace_program on simul_efun object\n");
  std::string name = sp->u.string;
  if (name.size() < 2 || name.compare(name.size() - 2, 2, ".c") != 0) name += ".c";
  if (name[0] == '/') name.erase(0, 1);
  int offset = 0;
  std::unordered_set<const program *> searched;
  program *found = search_inherited(name.c_str(), current_object->prog, &offset, searched);
  if (!found || offset + found->num_variables > current_object->prog->num_variables)
    error("program to replace the current with has to be inherited\n");
  schedule_replacement(current_object, found, offset);
  pop_stack();
  push_number(0);
}
