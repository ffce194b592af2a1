// Shared set-up for unit tests: the configuration, constants and shared-string table
// that the driver's start-up would provide.
#pragma once

#include <string>

// A complete, valid configuration file text; `extra` lines are put first, so they win.
std::string test_config_text(const std::string &extra = "");

// Loads test_config_text() and initialises the constants, the string table and the
// limits once per test binary.
void init_test_driver();

// The process-wide tables (constants, shared strings, object names, instructions), made
// once per test binary from the configuration loaded at the time.
void init_test_tables();
