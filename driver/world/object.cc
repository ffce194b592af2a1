// Objects and their lifecycle.
#include "world/object.h"

#include "core/debug.h"
#include "core/main.h"
#include "core/malloc.h"
#include "world/otable.h"

#include <string>

object *obj_list;

object *find_object2(const char *name) {
  while (*name == '/') name++;
  std::string plain = name;
  if (plain.size() >= 2 && plain.compare(plain.size() - 2, 2, ".c") == 0) plain.resize(plain.size() - 2);
  return lookup_object_hash(plain.c_str());
}

void add_ref(object *ob, const char *) { ob->ref++; }

// Releases one reference; the record goes when the last one does, which is legal only
// for a destructed object.
void free_object(object *ob, const char *from) {
  if (--ob->ref > 0) return;
  if (d_flag) debug_message("free_object: %s.\n", ob->name);
  if (!(ob->flags & O_DESTRUCTED))
    fatal("FATAL: Object 0x%lx %s ref count 0, but not destructed (from %s).\n",
          reinterpret_cast<unsigned long>(ob), ob->name, from);
  xfree(ob->name);
  xfree(ob);
}
