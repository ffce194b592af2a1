// The simulated efun table: copied entries with a by-name tree of their own.
#include "compiler/simul_efun_table.h"

#include "compiler/functab_tree.h"
#include "compiler/program.h"
#include "core/malloc.h"
#include "values/stralloc.h"

// Keeps its own copy of the callable functions of one program, with a by-name tree rooted at
// simul_root built over the copies as they are added. get_simul_efuns first frees the old table,
// then copies each entry that offered accepts and takes a reference to its name. Lookups search
// the tree and return a pointer into the copied array, which stays valid until the next rebuild or
// free.
int num_simul_efuns;
static function *simuls;
static uint16_t simul_root = NO_INDEX;

static bool offered(const function &f) {
  if (f.flags & (FUNC_HIDDEN | FUNC_UNDEFINED)) return false;
  return !(f.type & (MOD_STATIC | MOD_PRIVATE));
}

void free_simul_efuns() {
  for (int i = 0; i < num_simul_efuns; i++) free_string(simuls[i].name);
  xfree(simuls);
  simuls = nullptr;
  num_simul_efuns = 0;
  simul_root = NO_INDEX;
}

void get_simul_efuns(const program *prog) {
  free_simul_efuns();
  if (!prog->num_functions) return;
  // The array has room for every function of the program, but only the first num_simul_efuns slots
  // are filled. With no functions nothing is allocated and simuls stays null.
  simuls = static_cast<function *>(xalloc(sizeof(function) * prog->num_functions));
  for (int i = 0; i < prog->num_functions; i++) {
    const function &f = prog->functions[i];
    if (!offered(f)) continue;
    function &copy = simuls[num_simul_efuns];
    copy = f;
    copy.name = ref_string(f.name);
    // The result type and the array mark stay; the modifiers mean nothing to callers.
    copy.type = static_cast<uint16_t>(f.type & (TYPE_MOD_MASK | MOD_ARRAY | MOD_BAD));
    // add_function gets the index of the new entry, so the count may only grow after it.
    add_function(simuls, &simul_root, num_simul_efuns);
    num_simul_efuns++;
  }
}

const function *find_simul_efun(const char *name) {
  // An empty table answers null at once.
  return num_simul_efuns ? find_simul_efun_shared(findstring(name)) : nullptr;
}

const function *find_simul_efun_shared(const char *shared) {
  if (!shared || !num_simul_efuns) return nullptr;
  int i = lookup_function(simuls, simul_root, shared);
  return i < 0 ? nullptr : &simuls[i];
}
