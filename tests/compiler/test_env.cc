#include "test_env.h"

#include "support.h"

#include <gtest/gtest.h>

#include "compiler/instrs.h"
#include "core/main.h"
#include "core/rc.h"
#include "values/stralloc.h"
#include "values/svalue.h"

void compiler_test_setup(const char *mud_name) {
  std::string config = std::string("name : ") + mud_name + "\n" +
                       "address server ip : 127.0.0.1\n"
                       "mudlib directory : /tmp\n"
                       "binary directory : /tmp\n"
                       "log directory : log\n"
                       "include directories : include\n"
                       "master file : secure/master\n"
                       "simulated efun file : secure/sefun\n"
                       "swap file : swap\n"
                       "port number : 4242\n"
                       "address server port : 4243\n"
                       "time to clean up : 600\n"
                       "time to reset : 900\n"
                       "time to swap : 300\n"
                       "inherit chain size : 30\n"
                       "maximum evaluation cost : 100000\n"
                       "maximum array size : 15000\n"
                       "maximum buffer size : 400000\n"
                       "maximum mapping size : 15000\n"
                       "maximum string length : 200000\n"
                       "maximum bits in a bitfield : 1200\n"
                       "maximum byte transfer : 10000\n"
                       "maximum read file size : 200000\n"
                       "reserved size : 0\n"
                       "hash table size : 1024\n"
                       "object table size : 256\n";
  std::string diagnostics;
  ASSERT_TRUE(load_config_text(config, diagnostics)) << diagnostics;
  max_string_length = get_config_int(CFG_MAX_STRING_LENGTH);
  port_number = get_config_int(CFG_PORT_NUMBER);
  init_test_tables();
}
