// The efuns of the object world: loading, cloning, destruction, heart beats, names,
// object lists, inheritance, resets, hiding and memory, shutdown.
#pragma once

struct array;
struct object;

// ---- Object lists ----
//
// Hidden objects appear in these lists only when the current object may see them: a
// hidden current object may; otherwise the master's valid_hide is asked, once per list
// and only when a hidden candidate exists. Each list holds a reference on every object it
// names and comes with one reference for the caller.

// The objects directly inside ob, in inventory order; with `all` hidden ones are always
// listed. An empty inventory gives the empty array.
array *all_inventory(object *ob, int all);
// Everything inside ob, depth first, each object followed by its own contents; a hidden
// object that may not be seen is left out with its contents. With `top`, ob comes first.
array *deep_inventory(object *ob, int top);

void f_clone_object(int num_arg, int instruction);
void f_destruct(int num_arg, int instruction);
void f_reload_object(int num_arg, int instruction);
void f_file_name(int num_arg, int instruction);
void f_find_object(int num_arg, int instruction);
void f_find_living(int num_arg, int instruction);
void f_find_player(int num_arg, int instruction);
void f_set_living_name(int num_arg, int instruction);
void f_livings(int num_arg, int instruction);
void f_objects(int num_arg, int instruction);
void f_children(int num_arg, int instruction);
void f_inherits(int num_arg, int instruction);
void f_inherit_list(int num_arg, int instruction);
void f_deep_inherit_list(int num_arg, int instruction);
void f_all_inventory(int num_arg, int instruction);
void f_deep_inventory(int num_arg, int instruction);
void f_set_heart_beat(int num_arg, int instruction);
void f_query_heart_beat(int num_arg, int instruction);
void f_set_reset(int num_arg, int instruction);
void f_set_hide(int num_arg, int instruction);
void f_memory_info(int num_arg, int instruction);
void f_reclaim_objects(int num_arg, int instruction);
void f_master(int num_arg, int instruction);
void f_clonep(int num_arg, int instruction);
void f_time(int num_arg, int instruction);
void f_shutdown(int num_arg, int instruction);
