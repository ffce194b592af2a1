#include "test_env.h"

#include "support.h"

#include <gtest/gtest.h>

#include "compiler/instrs.h"
#include "core/config.h"
#include "core/rc.h"
#include "values/stralloc.h"
#include "values/svalue.h"

void compiler_test_setup(const char *mud_name) {
  // The shared test configuration, with this world's name and port in front (the first
  // line of a key wins).
  std::string config =
      test_config_text(std::string("name : ") + mud_name + "\nport number : 4242\n");
  std::string diagnostics;
  ASSERT_TRUE(load_config_text(config, diagnostics)) << diagnostics;
  copy_config_settings();
  init_test_tables();
}
