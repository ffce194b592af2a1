// The efuns that report on the driver itself: object and program details, memory and
// table statistics, allocator counters, and the configuration.
#pragma once

#include <cstdint>

// The bytes held by programs, arrays, mappings, objects, actions and user connections,
// plus what the object name table, the heart-beat list, the shared string table and the
// call-out table report, plus the emergency reserve while it exists. With `report` the
// figures go line by line to the command giver (mud_status(0)), else nothing is sent.
int64_t memory_in_use(bool report);

void f_debug_info(int num_arg, int instruction);
void f_mud_status(int num_arg, int instruction);
void f_malloc_status(int num_arg, int instruction);
void f_get_config(int num_arg, int instruction);
