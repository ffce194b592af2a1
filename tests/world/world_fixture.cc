/*
 * Builds object and program records by hand for the world tests. make_test_object sizes a record
 * for its program's variables, release_test_object frees what it built whatever the reference
 * count says, and make_test_program places each inherit's variables at a running offset before its
 * own.
 */
#include "world_fixture.h"

#include <cstddef>
#include <cstring>

#include "compiler/program.h"
#include "core/malloc.h"
#include "values/svalue.h"
#include "world/object.h"

object *make_test_object(const char *name, program *prog) {
  int n = prog ? prog->num_variables : 0;
  // The variable slots follow the record's fixed part, with at least one slot even when there is
  // no program or no variables.
  size_t size = offsetof(object, variables) + sizeof(svalue) * (n > 0 ? n : 1);
  auto *ob = static_cast<object *>(xalloc(size));
  memset(static_cast<void *>(ob), 0, size);
  ob->ref = 1;
  ob->swap_num = -1;
  ob->name = string_copy(name);
  ob->prog = prog;
  for (int i = 0; i < n; i++) ob->variables[i] = const0n;
  return ob;
}

void release_test_object(object *ob) {
  if (ob->prog) {
    for (int i = 0; i < ob->prog->num_variables; i++) free_svalue(&ob->variables[i]);
    free_prog(ob->prog, true);
  }
  xfree(ob->name);
  xfree(ob);
}

program *make_test_program(const char *name, int own_variables,
                           std::initializer_list<program *> inherits) {
  int inherited = 0;
  for (const program *in : inherits) inherited += in->num_variables;
  program *p = allocate_program_block(0, 0, 0, inherited + own_variables, static_cast<int>(inherits.size()));
  p->name = string_copy(name);
  p->ref = 1;
  int i = 0, offset = 0;
  for (program *in : inherits) {
    reference_prog(in, "test");
    // Inherits with 2 and then 3 variables get offsets 0 and 2, and the program's own variables
    // start at 5.
    p->inherit[i++] = {in, 0, static_cast<uint16_t>(offset)};
    offset += in->num_variables;
  }
  return p;
}
