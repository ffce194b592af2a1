// The debug log and the fatal-error path.
//
// The log lives at "<log directory>/<debug log file>" (debug.log when the file setting
// is empty), relative to the mudlib directory. Every message opens, writes, flushes and
// closes it, so the log is complete whenever the driver dies. A log that cannot be opened
// or written (a world program may have put a directory in its place, the disk may be
// full) never stops the driver: the message goes to the error stream instead.
#include "core/debug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/rc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "world/object.h"

namespace {

std::string *log_path;   // built on the first message
bool log_started;        // the first open of the run truncates
bool log_on_stdout;      // out of descriptors: the log was moved onto standard output
bool log_failing;        // the last message missed the log; its failure has been reported

const std::string &debug_log_path() {
  if (!log_path) {
    const char *dir = get_config_str(CFG_LOG_DIR);
    const char *file = get_config_str(CFG_DEBUG_LOG_FILE);
    log_path = new std::string(std::string(dir) + "/" + (*file ? file : "debug.log"));
    if ((*log_path)[0] == '/') log_path->erase(0, 1);
  }
  return *log_path;
}

// The log opened for one message, or null (errno tells why).
FILE *open_debug_log() {
  if (log_on_stdout) return stdout;
  const std::string &path = debug_log_path();
  const char *mode = log_started ? "a" : "w";
  log_started = true;
  if (FILE *f = fopen(path.c_str(), mode)) return f;
  if (errno == EMFILE || errno == ENFILE) {
    if (freopen(path.c_str(), mode, stdout)) {
      log_on_stdout = true;
      return stdout;
    }
  }
  return nullptr;
}

// Writes one message to the log; false (errno telling why) when it did not get there.
bool write_debug_log(const char *format, va_list args) {
  FILE *f = open_debug_log();
  if (!f) return false;
  bool written = vfprintf(f, format, args) >= 0 && fflush(f) == 0;
  int saved_errno = errno;
  if (f != stdout) fclose(f);
  errno = saved_errno;
  return written;
}

void vdebug_message(const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  if (write_debug_log(format, args)) {
    log_failing = false;
  } else {
    // One line says why, until the log works again; every message is kept.
    if (!log_failing) fprintf(stderr, "%s: %s\n", debug_log_path().c_str(), strerror(errno));
    log_failing = true;
    vfprintf(stderr, format, again);
  }
  va_end(again);
}

} // namespace

void debug_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vdebug_message(format, args);
  va_end(args);
}

void debug_fatal(const char *format, ...) {
  static bool in_progress;
  if (in_progress) abort();
  in_progress = true;

  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);

  fputs(message, stderr);
  if (current_object) fprintf(stderr, "Current object was %s\n", current_object->name);
  fflush(stderr);
  debug_message("%s", message);
  if (current_object) debug_message("Current object was %s\n", current_object->name);
  debug_message("Dump of variables:\n");
  dump_trace(true);
  in_progress = false;
}

void fatal(const char *format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  debug_fatal("%s", message);
  abort();
}
