// The object name table (every live object by its unique name) and the living-name
// table (living objects by the names they give themselves).
#pragma once

struct object;

void init_otable();
void enter_object_hash(object *ob);
void remove_object_hash(object *ob);
// The object of exactly that name, or null.
object *lookup_object_hash(const char *name);
// The status report; returns the memory the table takes.
int show_otable_status(int verbose);

void set_living_name(object *ob, const char *name);
void remove_living_name(object *ob);
// The first living object of that name (only once-interactive ones with `players_only`),
// skipping hidden objects the current object may not see.
object *find_living_object(const char *name, int players_only);
void stat_living_objects();
