// Shared set-up for the compiler tests: a configuration, the shared-string table and the
// instruction table, made once per test binary.
#pragma once

#include <string>

// Loads the test configuration (with the given world name) and makes sure the string
// and instruction tables exist.
void compiler_test_setup(const char *mud_name = "Testmud");
