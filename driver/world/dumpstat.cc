// The object dump.
#include "world/dumpstat.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/program.h"
#include "core/debug.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "text/file.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "world/master.h"
#include "world/object.h"

namespace {

// Closes the file when the guard leaves scope. close() may be called earlier; it nulls f, so the
// destructor does not close the file a second time.
struct file_guard {
  FILE *f;
  explicit file_guard(FILE *file) : f(file) {}
  file_guard(const file_guard &) = delete;
  file_guard &operator=(const file_guard &) = delete;
  ~file_guard() { close(); }
  void close() {
    if (f) fclose(f);
    f = nullptr;
  }
};

// Asks the master's valid_hide with current_object as its one argument. Any answer except the
// number 0 allows hidden objects. With no current object, or no answer from the master, they stay
// hidden.
bool master_allows_hidden() {
  if (!current_object) return false;
  push_object(current_object);
  const svalue *answer = apply_master_ob("valid_hide", 1);
  return answer && !(answer->type == T_NUMBER && answer->u.number == 0);
}

} // namespace

// Works from an explicit stack instead of recursion, so deep nesting cannot overflow the C stack.
// Strings are not in `seen` and count at every reach: an array holding the same three-letter
// string twice adds the array block plus 4 + 4.
unsigned long data_size(const object *ob) {
  if (!ob->prog) return 0;
  std::vector<const svalue *> work;
  std::unordered_set<const void *> seen;
  for (int i = ob->prog->num_variables; i-- > 0;) work.push_back(&ob->variables[i]);
  unsigned long total = 0;
  while (!work.empty()) {
    const svalue *v = work.back();
    work.pop_back();
    switch (v->type) {
    case T_NUMBER:
    case T_FLOAT:
    case T_OBJECT:
      break;
    case T_STRING:
      total += strlen(v->u.string) + 1;
      break;
    case T_ARRAY:
      // insert() reports false when the container is already counted; this is what ends cycles.
      if (!seen.insert(v->u.vec).second) break;
      total += offsetof(array, item) + sizeof(svalue) * v->u.vec->size;
      for (uint32_t i = v->u.vec->size; i-- > 0;) work.push_back(&v->u.vec->item[i]);
      break;
    case T_MAPPING: {
      const mapping *m = v->u.map;
      if (!seen.insert(m).second) break;
      // Counts the header, the bucket pointer table and one node per entry, then queues both
      // svalues of every node.
      total += sizeof(mapping) + sizeof(mapping_node *) * m->table_size + sizeof(mapping_node) * m->count;
      for (uint32_t i = 0; i < m->table_size; i++)
        for (const mapping_node *n = m->table[i]; n; n = n->next) {
          work.push_back(&n->values[0]);
          work.push_back(&n->values[1]);
        }
      break;
    }
    case T_FUNCTION:
      if (!seen.insert(v->u.fp).second) break;
      // Only the funp block is sized here; its obj and fun svalues are queued and measured like
      // any other value.
      total += sizeof(funp);
      work.push_back(&v->u.fp->obj);
      work.push_back(&v->u.fp->fun);
      break;
    case T_BUFFER:
      if (!seen.insert(v->u.buf).second) break;
      total += offsetof(buffer, item) + v->u.buf->size;
      break;
    default:
      // Every type the driver stores is handled above, so any other tag stops the driver.
      fatal("Illegal type: %d\n", v->type);
    }
  }
  return total;
}

unsigned long object_memory(const object *ob) {
  const program *prog = ob->prog;
  unsigned long size = offsetof(object, variables);
  if (!prog) return size;
  size += sizeof(svalue) * prog->num_variables + data_size(ob);
  // A clone shares its program, so it is charged only when it is the program's last user (ref 1).
  // Every non-clone is charged in full, even when others share the program.
  if (prog->ref == 1 || !(ob->flags & O_CLONE)) size += program_memory(prog);
  return size;
}

void dump_all_objects(FILE *f, bool (*may_see_hidden)()) {
  // Holds -1 until the first hidden object, then the answer as 0 or 1, so the master is asked at
  // most once per dump.
  int hidden_visible = -1; // not asked yet
  for (object *ob = obj_list; ob; ob = ob->next_all) {
    if (ob->flags & O_HIDDEN) {
      if (hidden_visible < 0) hidden_visible = may_see_hidden();
      if (!hidden_visible) continue;
    }
    // O_SWAPPED wins. Otherwise a swap_num other than -1 marks an object that is in memory but has
    // a swap slot.
    const char *swapped = (ob->flags & O_SWAPPED) ? "SWAPPED(out)" : ob->swap_num != -1 ? "SWAPPED(in)" : "";
    fprintf(f, "%-20s %lu ref %2d %s %s (%d) %s\n", ob->name, object_memory(ob), ob->ref,
            (ob->flags & O_HEART_BEAT) ? "HB" : "  ", ob->super ? ob->super->name : "--", 0, swapped);
  }
}

void f_dumpallobj(int num_arg, int) {
  const char *requested = num_arg ? sp->u.string : "/OBJ_DUMP";
  // A null result means the master refused the path.
  const char *path = check_valid_path(requested, current_object, "dumpallobj", 1);
  if (!path) {
    add_message("Invalid path '%s' for writing.\n", requested);
  } else {
    file_guard out(fopen(path, "w"));
    if (!out.f) {
      add_message("Unable to open '%s' for writing.\n", path);
    } else {
      add_message("Dumping to %s.", path);
      dump_all_objects(out.f, master_allows_hidden);
      // Closes before reporting "done." so the file is complete when the message goes out.
      out.close();
      add_message("done.\n");
    }
  }
  // Pops the optional argument and returns 0 on every path, failure included.
  pop_n_elems(num_arg);
  push_number(0);
}
