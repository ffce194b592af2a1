// The efuns of type tests, strings and conversions, bit strings, time texts, formatted
// output and password hashing.
#pragma once

// Type tests.
void f_intp(int num_arg, int instruction);
// Each type test here replaces the top value by 1 or 0 and reads nothing below it.
void f_stringp(int num_arg, int instruction);
void f_pointerp(int num_arg, int instruction);
void f_objectp(int num_arg, int instruction);
void f_mapp(int num_arg, int instruction);
void f_floatp(int num_arg, int instruction);
void f_bufferp(int num_arg, int instruction);
void f_functionp(int num_arg, int instruction);
void f_undefinedp(int num_arg, int instruction);
void f_nullp(int num_arg, int instruction);
void f_errorp(int num_arg, int instruction);
// These four give 1 only for a live object with the flag set; a destructed object or any other
// type gives 0.
void f_virtualp(int num_arg, int instruction);
void f_userp(int num_arg, int instruction);
void f_wizardp(int num_arg, int instruction);
void f_living(int num_arg, int instruction);
// These three give 0 for anything but a live object whose connection is open and not closing.
void f_interactive(int num_arg, int instruction);
void f_in_edit(int num_arg, int instruction);
void f_in_input(int num_arg, int instruction);

// Strings and conversions.
void f_strlen(int num_arg, int instruction);
// The result is the difference of the first unequal bytes, read as unsigned: "ab" against "ac"
// gives -1.
void f_strcmp(int num_arg, int instruction);
void f_capitalize(int num_arg, int instruction);
void f_lower_case(int num_arg, int instruction);
void f_explode(int num_arg, int instruction);
void f_implode(int num_arg, int instruction);
void f_replace_string(int num_arg, int instruction);
void f_strsrch(int num_arg, int instruction);
void f_sprintf(int num_arg, int instruction);
void f_printf(int num_arg, int instruction);
void f_crypt(int num_arg, int instruction);
void f_crc32(int num_arg, int instruction);
// A buffer of four or more bytes reads its first four as a big-endian number; a shorter one gives
// 0.
void f_to_int(int num_arg, int instruction);
void f_to_float(int num_arg, int instruction);
void f_set_bit(int num_arg, int instruction);
void f_clear_bit(int num_arg, int instruction);
void f_test_bit(int num_arg, int instruction);
void f_ctime(int num_arg, int instruction);
void f_localtime(int num_arg, int instruction);
void f_refs(int num_arg, int instruction);
void f_random(int num_arg, int instruction);
void f_uptime(int num_arg, int instruction);
void f_query_load_average(int num_arg, int instruction);
