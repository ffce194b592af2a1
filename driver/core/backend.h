// The backend loop and its timed housekeeping: heart beats, the reset and clean-up walk,
// preloading, the load averages and reclaiming references to destructed objects.
#pragma once

struct object;

// The object whose heart_beat is running, or null; an error switches its heart beat off.
extern object *current_heart_beat;

// The loop; never returns (it leaves through shutdownOrvik).
[[noreturn]] void backend();

// Empties the interpreter's registers and stacks; done at every pass and after an error
// caught at a top-level recovery point.
void clear_state();

// Heart beats: interval 0 switches the heart beat off. Returns 1 when it was switched on
// or off, the interval when an existing heart beat got a new one, else 0.
int set_heart_beat(object *ob, int interval);
int query_heart_beat(object *ob);
int heart_beat_status(int verbose);

// Start-up: the master's epilog names the files to preload.
void preload_objects(int eflag);

// Runs ob's `logon` with ob as the current object (for a new connection); the
// connection of an object without one is closed, with a line in the debug log.
void logon(object *ob);
// Runs a command line for ob as command giver through the command parser (escape
// characters become blanks first); the parser's result.
int parse_command(const char *command, object *ob);

// Every 900 seconds: resets, clean-up offers and swapping.
void look_for_objects_to_swap();
// The walk's decisions for one object: reset it when its time has come and something
// called it since its last reset; ask clean_up when it has not been called for
// "time to clean up" seconds (a result of 0, or no such function, means never again);
// with swapping on, swap its program's line numbers out, and the program too when the
// object was idle for "time to swap" seconds before the walk came to it.
void reset_or_clean_up(object *ob);

void update_load_av();
void update_compile_av(int lines);
const char *query_load_av();

// Replaces every reference to a destructed object held in a variable (also inside
// containers) by null; returns how many were replaced.
int reclaim_objects();
