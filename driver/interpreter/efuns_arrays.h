// The efuns of arrays, mappings and buffers, among them those that call a function in an
// object for each element (sort, filter, map, group).
#pragma once

void f_allocate(int num_arg, int instruction);
void f_allocate_mapping(int num_arg, int instruction);
void f_allocate_buffer(int num_arg, int instruction);
void f_member_array(int num_arg, int instruction);
void f_sort_array(int num_arg, int instruction);
void f_filter_array(int num_arg, int instruction);
void f_map_array(int num_arg, int instruction);
void f_unique_array(int num_arg, int instruction);
void f_keys(int num_arg, int instruction);
void f_values(int num_arg, int instruction);
void f_map_delete(int num_arg, int instruction);
void f_match_path(int num_arg, int instruction);
void f_regexp(int num_arg, int instruction);
