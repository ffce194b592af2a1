// The efuns of environments, actions and messages: moving objects and light, inventory
// walks, registering and running actions, and the message functions.
#pragma once

void f_move_object(int num_arg, int instruction);
void f_environment(int num_arg, int instruction);
void f_first_inventory(int num_arg, int instruction);
void f_next_inventory(int num_arg, int instruction);
void f_present(int num_arg, int instruction);
void f_set_light(int num_arg, int instruction);
void f_add_action(int num_arg, int instruction);
void f_remove_action(int num_arg, int instruction);
void f_query_verb(int num_arg, int instruction);
void f_command(int num_arg, int instruction);
void f_commands(int num_arg, int instruction);
void f_enable_commands(int num_arg, int instruction);
void f_disable_commands(int num_arg, int instruction);
void f_notify_fail(int num_arg, int instruction);
void f_say(int num_arg, int instruction);
void f_shout(int num_arg, int instruction);
void f_write(int num_arg, int instruction);
void f_tell_object(int num_arg, int instruction);
void f_tell_room(int num_arg, int instruction);
void f_message(int num_arg, int instruction);
