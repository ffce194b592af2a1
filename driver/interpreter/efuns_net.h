// The efuns of the address server: `resolve`.
#pragma once

void f_resolve(int num_arg, int instruction);
