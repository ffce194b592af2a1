// The efuns of save files and call-outs.
#pragma once

void f_save_object(int num_arg, int instruction);
void f_restore_object(int num_arg, int instruction);
void f_call_out(int num_arg, int instruction);
void f_remove_call_out(int num_arg, int instruction);
void f_find_call_out(int num_arg, int instruction);
void f_call_out_info(int num_arg, int instruction);
