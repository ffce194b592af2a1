// The efuns of users and connections: the user list, input requests, snooping, exec,
// addresses and idle times, wizard flags and writing to one's own user.
#pragma once

void f_users(int num_arg, int instruction);
void f_input_to(int num_arg, int instruction);
void f_get_char(int num_arg, int instruction);
void f_snoop(int num_arg, int instruction);
void f_query_snoop(int num_arg, int instruction);
void f_query_snooping(int num_arg, int instruction);
void f_exec(int num_arg, int instruction);
void f_query_idle(int num_arg, int instruction);
void f_query_ip_name(int num_arg, int instruction);
void f_query_ip_number(int num_arg, int instruction);
void f_send_gmcp(int num_arg, int instruction);
void f_query_host_name(int num_arg, int instruction);
void f_enable_wizard(int num_arg, int instruction);
void f_disable_wizard(int num_arg, int instruction);
void f_receive(int num_arg, int instruction);
