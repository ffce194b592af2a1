// The simul_efun object: its functions are called like efuns by every program.
#pragma once

// The simul_efun file's name ("secure/sefun.c"), a shared string, or null.
extern char *simul_efun_file_name;

// Start-up: takes the configured name, loads the object (under a recovery point); with
// no object the driver stops.
void set_simul_efun(const char *file);
