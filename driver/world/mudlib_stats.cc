// Domain and author statistics.
#include "world/mudlib_stats.h"

#include "world/object.h"

void set_root_author(const char *) {}
void set_backbone_domain(const char *) {}
void init_stats_for_object(object *ob) { ob->stats[0] = ob->stats[1] = nullptr; }
void remove_stats_for_object(object *) {}
