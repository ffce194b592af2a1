// The process services: crash path, signals, memory exhaustion, debug log. Each case
// ends the process, so each runs as a death test in a child.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/debug.h"
#include "core/main.h"
#include "core/malloc.h"
#include "support.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

class Process : public ::testing::Test {
protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    init_test_driver();
  }
};

TEST_F(Process, Version) {
  char buf[64];
  get_version(buf);
  EXPECT_STREQ(buf, "Orvik 0.9.20");
}

TEST_F(Process, CrashPathExitsWithMinusTwo) {
  // The statistics files are saved on the way (here without a log directory to hold them).
  EXPECT_EXIT(crash_Orvik("testing"), ExitedWithCode(254),
              "^Shutting down: testing\n\\*Error: unable to open stat file domain_stats for writing");
}

TEST_F(Process, AsynchronousSignalsBecomeTheCrashPathOnTheMainThread) {
  struct {
    int sig;
    int code;
    const char *message;
  } cases[] = {
      {SIGTERM, 254, "^Shutting down: Process terminated\n"},
      {SIGINT, 254, "^Shutting down: Process interrupted\n"},
      {SIGHUP, 254, "^Shutting down: Hangup!\n"},
      {SIGUSR1, 255, "^Received SIGUSR1, calling exit\\(-1\\)\n$"},
  };
  for (auto &c : cases) {
    EXPECT_EXIT(
        {
          install_signal_handlers();
          raise(c.sig);
          // The handler only records the signal: nothing has happened yet.
          if (pending_signal != c.sig) exit(1);
          check_pending_signal();
          exit(1);
        },
        ExitedWithCode(c.code), c.message)
        << c.sig;
  }
}

TEST_F(Process, HangupOnceTheLoopRunsAsksForShutdown) {
  install_signal_handlers();
  install_hangup_shutdown();
  Orvik_is_being_shut_down = 0;
  raise(SIGHUP);
  EXPECT_EQ(Orvik_is_being_shut_down, 1);
  Orvik_is_being_shut_down = 0;
  signal(SIGHUP, SIG_DFL);
  for (int sig : {SIGUSR1, SIGTERM, SIGINT, SIGABRT, SIGBUS, SIGSEGV, SIGILL})
    signal(sig, SIG_DFL);
}

TEST_F(Process, AbortReachesTheCrashPathOnceHandlersAreInstalled) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        abort();
      },
      ExitedWithCode(254), "Shutting down: Aborted\n");
  EXPECT_EXIT(fatal("broken %s\n", "list"), KilledBySignal(SIGABRT), "^broken list\n");
}

TEST_F(Process, RunningOutOfMemory) {
  const size_t impossible = size_t(1) << 60;
  // Direct writes go to standard output; send it where the death test looks.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        xalloc(impossible);
      },
      ExitedWithCode(2), "Totally out of MEMORY.\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        allocate_reserved_area(4096);
        xalloc(impossible);
      },
      ExitedWithCode(2), "Temporarily out of MEMORY. Freeing reserve.\n");
  EXPECT_EXIT(xalloc(0), KilledBySignal(SIGABRT), "Tried to allocate 0 bytes.\n");
  delete[] new char[0]; // legal in C++: never reaches xalloc's size check
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Process, DebugLogIsTruncatedByTheFirstMessageOfARun) {
  char dir[] = "/tmp/orvik-log-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string log_dir = std::string(dir) + "/log";
  mkdir(log_dir.c_str(), 0700);
  std::ofstream(log_dir + "/debug.log") << "left from the last run\n";
  // The child may run this test from its start (and make a directory of its own), so it
  // removes what it used before it exits.
  EXPECT_EXIT(
      {
        if (chdir(dir) != 0) exit(1);
        debug_message("first %d\n", 1);
        debug_message("second\n");
        bool ok = read_file("log/debug.log") == "first 1\nsecond\n";
        unlink("log/debug.log");
        rmdir("log");
        rmdir(dir);
        exit(ok ? 0 : 1);
      },
      ExitedWithCode(0), "");
  unlink((log_dir + "/debug.log").c_str());
  rmdir(log_dir.c_str());
  rmdir(dir);
}

TEST_F(Process, DebugLogThatCannotBeWrittenFallsBackToTheErrorStream) {
  // A log that opens but takes nothing, as on a full disk: the messages go to the error
  // stream after one line naming the problem, and the process goes on.
  char dir[] = "/tmp/orvik-log-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string log_dir = std::string(dir) + "/log";
  mkdir(log_dir.c_str(), 0700);
  ASSERT_EQ(symlink("/dev/full", (log_dir + "/debug.log").c_str()), 0);
  EXPECT_EXIT(
      {
        if (chdir(dir) != 0) exit(1);
        debug_message("first %d\n", 1);
        debug_message("second\n");
        exit(0);
      },
      ExitedWithCode(0), "^log/debug.log: No space left on device\nfirst 1\nsecond\n$");
  unlink((log_dir + "/debug.log").c_str());
  rmdir(log_dir.c_str());
  rmdir(dir);
}

} // namespace

namespace {

// Runs pass 3 over the given arguments (after the program name).
void pass3(std::vector<const char *> args) {
  args.insert(args.begin(), "driver");
  process_flags_pass3(static_cast<int>(args.size()), const_cast<char **>(args.data()));
}

TEST_F(Process, PassThreeFlags) {
  d_flag = comp_flag = e_flag = t_flag = 0;
  pass3({"cfg", "-d", "-debug", "-c", "-e", "-t", "-DX", "-N", "-mdir", "-p4444"});
  EXPECT_EQ(d_flag, 2); // only the second character counts
  EXPECT_EQ(comp_flag, 1);
  EXPECT_EQ(e_flag, 1);
  EXPECT_EQ(t_flag, 1);
  EXPECT_EQ(port_number, 4444);
  d_flag = comp_flag = e_flag = t_flag = 0;

  EXPECT_EXIT(pass3({"-x"}), ExitedWithCode(255), "^Unknown flag: -x\n$");
  for (const char *bad : {"-p", "-pabc", "-p0", "-p65536", "-p4000x", "-p-1"})
    EXPECT_EXIT(pass3({bad}), ExitedWithCode(255), "^Bad port number: ") << bad;
}

TEST_F(Process, MallocReport) {
  testing::internal::CaptureStderr();
  dump_malloc_data();
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("]using wrapped malloc:\n\n]#alloc calls:     "), std::string::npos);
  unsigned long allocs = 0, frees = 0, difference = 1, reallocs = 0;
  ASSERT_EQ(sscanf(report.c_str(),
                   "]using wrapped malloc:\n\n]#alloc calls: %lu\n]#free calls: %lu\n"
                   "]#alloc - #free: %lu\n]#realloc calls: %lu\n",
                   &allocs, &frees, &difference, &reallocs),
            4);
  EXPECT_EQ(allocs - frees, difference);
  EXPECT_GT(allocs, 0u); // standard containers are counted too
}

} // namespace
