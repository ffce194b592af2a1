// The efuns of the object world: loading, cloning, destruction, heart beats, shutdown.
#pragma once

void f_clone_object(int num_arg, int instruction);
void f_destruct(int num_arg, int instruction);
void f_file_name(int num_arg, int instruction);
void f_find_object(int num_arg, int instruction);
void f_set_heart_beat(int num_arg, int instruction);
void f_query_heart_beat(int num_arg, int instruction);
void f_reclaim_objects(int num_arg, int instruction);
void f_master(int num_arg, int instruction);
void f_clonep(int num_arg, int instruction);
void f_time(int num_arg, int instruction);
void f_shutdown(int num_arg, int instruction);
