// Domain and author statistics.
#pragma once

struct object;

void set_root_author(const char *name);
void set_backbone_domain(const char *name);
// Gives a new object its statistics owners and counts it.
void init_stats_for_object(object *ob);
// Counts a destructed object out.
void remove_stats_for_object(object *ob);
