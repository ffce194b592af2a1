// The file efuns: reading, writing and listing files of the mudlib, and the program dump.
#pragma once

// Each efun is dispatched with its count of arguments and its own instruction. The instruction is
// used only to name the efun when an argument is reported as bad.
void f_read_file(int num_arg, int instruction);
void f_read_bytes(int num_arg, int instruction);
void f_write_file(int num_arg, int instruction);
// The data may be a number, written as its four bytes with the most significant first. A number 0
// is refused as bad argument 3 before anything is written.
void f_write_bytes(int num_arg, int instruction);
void f_read_buffer(int num_arg, int instruction);
void f_write_buffer(int num_arg, int instruction);
void f_file_size(int num_arg, int instruction);
void f_get_dir(int num_arg, int instruction);
void f_cp(int num_arg, int instruction);
void f_rename(int num_arg, int instruction);
void f_rm(int num_arg, int instruction);
void f_mkdir(int num_arg, int instruction);
void f_rmdir(int num_arg, int instruction);
void f_tail(int num_arg, int instruction);
void f_stat(int num_arg, int instruction);
void f_dump_file_descriptors(int num_arg, int instruction);
void f_dump_prog(int num_arg, int instruction);
