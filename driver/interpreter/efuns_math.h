// The math efuns: each takes a float (pow two) and gives a new float. Arguments outside a
// function's domain are run-time errors, never NaN results.
#pragma once

void f_cos(int num_arg, int instruction);
void f_sin(int num_arg, int instruction);
void f_tan(int num_arg, int instruction);
void f_asin(int num_arg, int instruction);
void f_acos(int num_arg, int instruction);
void f_atan(int num_arg, int instruction);
void f_sqrt(int num_arg, int instruction);
void f_log(int num_arg, int instruction);
void f_pow(int num_arg, int instruction);
void f_exp(int num_arg, int instruction);
void f_floor(int num_arg, int instruction);
void f_ceil(int num_arg, int instruction);
