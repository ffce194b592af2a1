// Start-up, process-wide settings and the ways the driver stops.
#pragma once

#include <csignal>
#include <ctime>

struct object;

// The clock: when the driver started, and its notion of now (refreshed by each heart-beat
// pass). The configured settings are in core/config.h.
extern time_t boot_time;
extern time_t current_time;
extern double consts[5]; // decay factors of the load averages

extern int Orvik_is_being_shut_down;
extern object *master_ob;

// Architecture name shown in the banner and to world programs.
constexpr const char *ARCHITECTURE = "OS/2!";

int driver_main(int argc, char **argv);

// Writes "Orvik <version>" into buf (at least 32 bytes).
void get_version(char *buf);

// Microseconds since start-up.
long long usec_clock();

// Command-line passes 2 and 3 (pass 1 only names the configuration file).
void process_flags_pass2(int argc, char **argv);
void process_flags_pass3(int argc, char **argv);

[[noreturn]] void crash_Orvik(const char *reason);
void startshutdownOrvik();
[[noreturn]] void shutdownOrvik(int exit_code);
void slow_shut_down(int minutes);

// Signals. The asynchronous ones only record themselves; the main thread acts on them
// at the next check (the backend loop and the evaluation budget check call it).
void install_signal_handlers();
void install_hangup_shutdown();
extern volatile sig_atomic_t pending_signal;
void handle_pending_signal();
inline void check_pending_signal() {
  if (pending_signal) handle_pending_signal();
}
