// Start-up and process control.
//
// main() runs the start-up sequence: banner, self-test, configuration (command-line
// pass 1), tables and limits, the emergency reserve, pass 2, the mudlib directory, the
// master object, pass 3, signal handlers and the backend loop. The rest of this file is
// how the driver stops: the crash path, immediate and slow shutdown.
#include "core/config.h"
#include "core/main.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compiler/binaries.h"
#include "compiler/instrs.h"
#include "compiler/lex.h"
#include "core/backend.h"
#include "core/debug.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "interpreter/simul_efun.h"
#include "net/addr_client.h"
#include "net/comm.h"
#include "net/tls.h"
#include "values/stralloc.h"
#include "values/svalue.h"
#include "world/actions.h"
#include "world/master.h"
#include "world/mudlib_stats.h"
#include "world/object.h"
#include "world/otable.h"
#include "world/swap.h"

time_t boot_time;
time_t current_time;
// Filled in driver_main with exp(-i/900): consts[0] is 1, consts[1] about 0.99889, and each later
// entry is a further power of consts[1].
double consts[5];
// Set by startshutdownOrvik; start-up checks it after the master's flag() and again after pass 3.
int Orvik_is_being_shut_down;
object *master_ob;
// Written only by record_signal; 0 means nothing is pending, and a later signal overwrites one not
// yet handled.
volatile sig_atomic_t pending_signal;

static bool mudlib_dir_changed; // -m already changed into the mudlib directory
static struct timespec clock_start;

void get_version(char *buf) { sprintf(buf, "Orvik %s%s", "0.9.", "20"); }

// Seconds and nanoseconds are subtracted separately, and a negative nanosecond part is absorbed by
// the sum: from 10.9 s to 12.1 s gives 2000000 - 800000 = 1200000.
long long usec_clock() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - clock_start.tv_sec) * 1000000LL + (now.tv_nsec - clock_start.tv_nsec) / 1000;
}

// Prints the message, with arg filling its %s when there is one, and exits with -1 (status 255 to
// the parent).
[[noreturn]] static void startup_failure(const char *format, const char *arg = nullptr) {
  fprintf(stderr, format, arg);
  exit(-1);
}

// The overlapping block move must behave like memmove on both sides.
static void check_memmove() {
  // The first move copies leftward over its own source, putting "456789ABCDEF" and the terminator
  // at buf+1. The second copies rightward, moving "9ABCDEF", '\0' and 'E' to buf+8. That gives
  // "0456789A9ABCDEF" with the terminator at 15, where a plain forward copy would repeat "9A"
  // through the tail.
  char buf[32] = "0123456789ABCDEF";
  memmove(buf + 1, buf + 4, 13);
  if (memcmp(buf, "0456789ABCDEF", 14) != 0)
    startup_failure("Bad definition of memmove() for your system.\n");
  memmove(buf + 8, buf + 6, 9);
  if (memcmp(buf, "0456789A9ABCDEF", 16) != 0)
    startup_failure("Bad definition of memmove() for your system.\n");
}

// "-" alone also counts as a flag; pass 3 then rejects it as unknown, because its second character
// is the terminator.
static bool is_flag(const char *arg) { return arg[0] == '-'; }

static const char usage_text[] =
    "Usage: driver CONFIG-FILE [flags]\n"
    "Serves the world that CONFIG-FILE describes (opened as given, else in /orvik/etc).\n"
    "Flags (only the second character counts):\n"
    "  -D<macro>   predefine <macro> in every compilation (repeatable)\n"
    "  -N          do not connect to the address server\n"
    "  -m<dir>     mudlib directory <dir> instead of the configured one\n"
    "  -c          announce every compilation\n"
    "  -d          debug tracing (repeat for more)\n"
    "  -e          passed to the master's epilog\n"
    "  -f<text>    call the master's flag() with <text>\n"
    "  -p<port>    user port instead of the configured one\n"
    "  -t          never start heart beats\n"
    "  --help      print this summary and exit\n"
    "  --version   print the version and exit\n";

// --help and --version answer and end the run before anything else happens.
static void answer_informational_flags(int argc, char **argv, const char *version) {
  // Checked before the banner and before any configuration is read, so both flags work without a
  // configuration file.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      fputs(usage_text, stdout);
      exit(0);
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("%s (%s)\n", version, ARCHITECTURE);
      exit(0);
    }
  }
}

// Pass 1: the first argument that does not start with '-' is taken; later non-flags are skipped by
// every pass.
static const char *config_file_argument(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (!is_flag(argv[i])) return argv[i];
  return nullptr;
}

static void change_into_mudlib(const char *dir) {
  if (chdir(dir) == -1) startup_failure("Bad mudlib directory: %s\n", dir);
}

// Acts only on -D, -N and -m. Every other letter is left for pass 3, so nothing is rejected here.
void process_flags_pass2(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!is_flag(arg)) continue;
    switch (arg[1]) {
    case 'D':
      if (arg[2] == '\0') startup_failure("Illegal flag syntax: %s\n", arg);
      command_line_defines.emplace_back(arg + 2);
      break;
    case 'N':
      addr_server_wanted = false;
      break;
    case 'm':
      change_into_mudlib(arg + 2);
      // Stops driver_main from changing into the configured directory. With several -m flags, each
      // chdir applies in turn, and a relative one starts from the directory the previous one
      // entered.
      mudlib_dir_changed = true;
      break;
    }
  }
}

// A port number is a decimal in 1..65535; anything else would break the listener.
static int parse_port(const char *text) {
  // errno is cleared so that an overflow reported by strtol is recognised. "8080" gives 8080,
  // while "", "80x", "0" and "70000" all end start-up.
  char *end;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno || v < 1 || v > 65535)
    startup_failure("Bad port number: %s\n", text);
  return static_cast<int>(v);
}

// Runs after the master is loaded, because -f calls its flag() apply. Pass-2 letters are skipped,
// unlisted letters end start-up, and -c, -d, -e and -t count their repeats.
void process_flags_pass3(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!is_flag(arg)) continue;
    switch (arg[1]) {
    case 'D':
    case 'N':
    case 'm':
      break;
    case 'c':
      comp_flag++;
      break;
    case 'd':
      d_flag++;
      break;
    case 'e':
      e_flag++;
      break;
    case 't':
      t_flag++;
      break;
    case 'p':
      port_number = parse_port(arg + 2);
      break;
    case 'f': {
      // An error in the master's flag() has nowhere to unwind to: report it and stop.
      error_recovery_point point;
      try {
        push_constant_string(arg + 2);
        apply_master_ob("flag", 1);
      } catch (const vesk_error &) {
        point.recover();
        fprintf(stderr, "%s", error_text + 1);
        exit(-1);
      }
      // If the master's flag() asked for shutdown, start-up stops with 0 before the remaining
      // flags are read.
      if (Orvik_is_being_shut_down) {
        fprintf(stderr, "Shutdown by master object.\n");
        exit(0);
      }
      break;
    }
    default:
      startup_failure("Unknown flag: %s\n", arg);
    }
  }
}

int driver_main(int argc, char **argv) {
  wrappedmalloc_init();
  tzset();
  boot_time = time(nullptr);

  char version[64];
  get_version(version);
  answer_informational_flags(argc, argv, version);
  printf("%s (%s)\n", version, ARCHITECTURE);
  fflush(stdout);

  init_constants();
  check_memmove();
  srandom(static_cast<unsigned>(time(nullptr)));
  current_time = time(nullptr);
  clock_gettime(CLOCK_MONOTONIC, &clock_start);

  const char *config_file = config_file_argument(argc, argv);
  if (!config_file) startup_failure("You must specify the configuration filename as an argument.\n");
  set_defaults(config_file);

  init_strings();
  init_otable();
  copy_config_settings();
  if (tls_port) init_tls(); // its files are named relative to where the driver starts
  set_inc_list(get_config_str(CFG_INCLUDE_DIRS));
  // A reserve of 0 bytes allocates nothing; the configuration refuses negative sizes.
  allocate_reserved_area(static_cast<size_t>(get_config_int(CFG_RESERVED_SIZE)));
  for (int i = 0; i < 5; i++) consts[i] = exp(-i / 900.0);
  init_num_args();
  reset_machine(1);

  // Pass 2 must precede the mudlib directory and the master: -m has to win over the configured
  // directory, and -D macros must exist before anything is compiled.
  process_flags_pass2(argc, argv);
  if (!mudlib_dir_changed) change_into_mudlib(get_config_str(CFG_MUDLIB_DIR));
  init_binaries(argc, argv);
  if (addr_server_wanted)
    init_lookupd(get_config_str(CFG_ADDR_SERVER_IP), get_config_int(CFG_ADDR_SERVER_PORT));

  new_evaluation_budget();
  set_simul_efun(get_config_str(CFG_SIMUL_EFUN_FILE));
  load_master_at_startup();

  process_flags_pass3(argc, argv);
  if (Orvik_is_being_shut_down) exit(1);
  restore_stat_files();
  preload_objects(e_flag);
  install_signal_handlers();
  backend();
}

// ---- How the driver stops ----

// Offers the master its `crash` apply with the reason, the command giver and the current
// object. Whatever that apply does, the caller exits afterwards.
static void call_master_crash(const char *reason, object *giver, object *current) {
  if (!master_ob) return;
  error_recovery_point point;
  try {
    check_stack_room(3);
    push_constant_string(reason);
    giver ? push_object(giver) : push_undefined();
    current ? push_object(current) : push_undefined();
    // With room for the three arguments checked first, the apply runs with the master as the
    // current object. Any error it raises is recovered here, so the caller's exit still happens.
    current_object = master_ob;
    apply_master_ob("crash", 3);
  } catch (const vesk_error &) {
    point.recover();
  }
}

void crash_Orvik(const char *reason) {
  // Counts crash paths entered; a second entry, such as a segmentation fault inside the master's
  // crash apply, exits with -3 at once.
  static int crashes_in_progress;
  if (crashes_in_progress) {
    fprintf(stderr, "Too many simultaneous fatal errors!\n");
    fprintf(stderr, "Exiting before crash could be called successfully.\n");
    fprintf(stderr, "Dying: %s\n", reason);
    exit(-3);
  }
  // Abort and illegal instruction return to their default actions, so either one during the crash
  // ends the process directly; bus errors and segmentation faults still reach the counter.
  signal(SIGABRT, SIG_DFL);
  signal(SIGILL, SIG_DFL);
  fprintf(stderr, "Shutting down: %s\n", reason);
  crashes_in_progress++;
  save_stat_files();
  call_master_crash(reason, command_giver, current_object);
  exit(-2);
}

void startshutdownOrvik() { Orvik_is_being_shut_down = 1; }

void shutdownOrvik(int exit_code) {
  // A hearer's error must not cancel the shutdown.
  {
    error_recovery_point point;
    try {
      shout_string("Orvik driver shouts: shutting down immediately.\n");
    } catch (const vesk_error &) {
      point.recover();
    }
  }
  save_stat_files();
  ipc_remove();
  unlink_swap_file();
  exit(exit_code);
}

void slow_shut_down(int minutes) {
  push_number(minutes);
  // Any result other than the number 0 means the master took over. A null result or 0 makes the
  // driver shout and start the shutdown itself, with no current object or command giver.
  svalue *result = apply_master_ob("slow_shutdown", 1);
  if (result && !(result->type == T_NUMBER && result->u.number == 0)) return;
  current_object = nullptr;
  command_giver = nullptr;
  shout_string("Orvik driver shouts: Out of memory.\n");
  startshutdownOrvik();
}

// ---- Signals ----

static void record_signal(int sig) { pending_signal = sig; }

// No break is needed because crash_Orvik never returns; the default case covers SIGILL, the fourth
// signal given this handler.
static void crash_on_signal(int sig) {
  switch (sig) {
  case SIGABRT:
    crash_Orvik("Aborted");
  case SIGBUS:
    crash_Orvik("Bus error");
  case SIGSEGV:
    crash_Orvik("Segmentation fault");
  default:
    crash_Orvik("Illegal instruction");
  }
}

static void hangup_shutdown(int) { startshutdownOrvik(); }

// SA_RESTART resumes system calls that a handled signal interrupts instead of failing them with
// EINTR; the empty mask adds no blocked signals.
static void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void install_signal_handlers() {
  // The four asynchronous signals only record themselves, while the four fault signals run the
  // crash path inside the handler.
  for (int sig : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) set_handler(sig, record_signal);
  for (int sig : {SIGABRT, SIGBUS, SIGSEGV, SIGILL}) set_handler(sig, crash_on_signal);
  // A write past the file size limit fails with EFBIG instead of killing the driver.
  signal(SIGXFSZ, SIG_IGN);
}

// Once the backend loop runs, a hangup asks for an orderly shutdown instead of a crash.
void install_hangup_shutdown() { set_handler(SIGHUP, hangup_shutdown); }

void handle_pending_signal() {
  // The signal is read and cleared before any action, so a signal check made while the master's
  // crash apply runs does not handle the same signal again.
  int sig = pending_signal;
  pending_signal = 0;
  switch (sig) {
  case SIGUSR1:
    // Calls the master's crash apply with no command giver or current object, then exits -1
    // without saving stat files, unlike crash_Orvik.
    if (master_ob) {
      error_recovery_point point;
      try {
        check_stack_room(3);
        push_constant_string("Host machine shutting down");
        push_undefined();
        push_undefined();
        current_object = master_ob;
        apply_master_ob("crash", 3);
      } catch (const vesk_error &) {
        point.recover();
      }
    }
    fprintf(stderr, "Received SIGUSR1, calling exit(-1)\n");
    exit(-1);
  // The other three go through crash_Orvik; any other value, 0 included, does nothing.
  case SIGTERM:
    crash_Orvik("Process terminated");
  case SIGINT:
    crash_Orvik("Process interrupted");
  case SIGHUP:
    crash_Orvik("Hangup!");
  }
}
