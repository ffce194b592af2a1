// The efuns of the object world. Each takes its arguments from the value stack and
// leaves exactly one result in their place.
#include "interpreter/efuns_objects.h"

#include <string>

#include "core/backend.h"
#include "core/main.h"
#include "interpreter/interpret.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"

namespace {

// Replaces the top value by a number.
void put_number(int32_t n) {
  pop_stack();
  push_number(n);
}

// Replaces the top value by an object, or 0.
void put_object(object *ob) {
  if (ob) add_ref(ob, "efun result");
  pop_stack();
  if (ob) {
    push_object(ob);
    free_object(ob, "efun result");
  } else {
    push_number(0);
  }
}

} // namespace

void f_clone_object(int, int) { put_object(clone_object(sp->u.string)); }

void f_destruct(int, int) {
  destruct_object(sp->u.ob);
  put_number(1);
}

void f_file_name(int, int) {
  std::string name = std::string("/") + sp->u.ob->name;
  pop_stack();
  push_string(name.c_str(), STRING_MALLOC);
}

void f_find_object(int, int) {
  object *ob = find_object2(sp->u.string);
  put_object(ob && object_visible(ob) ? ob : nullptr);
}

void f_set_heart_beat(int, int) { put_number(set_heart_beat(current_object, sp->u.number)); }

void f_query_heart_beat(int, int) { put_number(query_heart_beat(sp->u.ob)); }

void f_reclaim_objects(int, int) { push_number(reclaim_objects()); }

void f_master(int, int) {
  assert_master_ob_loaded("master()");
  push_object(master_ob);
}

void f_clonep(int, int) {
  bool clone = sp->type == T_OBJECT && (sp->u.ob->flags & O_CLONE);
  put_number(clone);
}

void f_time(int, int) { push_number(static_cast<int32_t>(current_time)); }

void f_shutdown(int num_arg, int) {
  int code = num_arg ? sp->u.number : 0;
  shutdownOrvik(code);
}
