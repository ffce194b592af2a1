// The efuns of strings and containers that stand on their own.
#pragma once

void f_strlen(int num_arg, int instruction);
void f_explode(int num_arg, int instruction);
void f_implode(int num_arg, int instruction);
void f_replace_string(int num_arg, int instruction);
void f_allocate(int num_arg, int instruction);
void f_allocate_mapping(int num_arg, int instruction);
void f_sort_array(int num_arg, int instruction);
void f_to_int(int num_arg, int instruction);
void f_to_float(int num_arg, int instruction);
