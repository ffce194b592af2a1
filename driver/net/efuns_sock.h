// The language-socket efuns: the arguments off the stack, the operation of socket_efuns,
// the result on the stack.
#pragma once

void f_socket_create(int num_arg, int instruction);
void f_socket_bind(int num_arg, int instruction);
void f_socket_listen(int num_arg, int instruction);
void f_socket_accept(int num_arg, int instruction);
void f_socket_connect(int num_arg, int instruction);
void f_socket_write(int num_arg, int instruction);
void f_socket_close(int num_arg, int instruction);
void f_socket_release(int num_arg, int instruction);
void f_socket_acquire(int num_arg, int instruction);
void f_socket_error(int num_arg, int instruction);
void f_socket_address(int num_arg, int instruction);
void f_dump_socket_status(int num_arg, int instruction);
