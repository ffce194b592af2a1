// The debug log and the fatal-error path.
//
// The log lives at "<log directory>/<debug log file>" (debug.log when the file setting
// is empty), relative to the mudlib directory. Every message opens, writes, flushes and
// closes it, so the log is complete whenever the driver dies.
#include "core/debug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/rc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "world/object.h"

namespace {

std::string *log_path;   // built on the first message
bool log_started;        // the first open of the run truncates
bool log_on_stdout;      // out of descriptors: the log was moved onto standard output

const std::string &debug_log_path() {
  if (!log_path) {
    const char *dir = get_config_str(CFG_LOG_DIR);
    const char *file = get_config_str(CFG_DEBUG_LOG_FILE);
    log_path = new std::string(std::string(dir) + "/" + (*file ? file : "debug.log"));
    if ((*log_path)[0] == '/') log_path->erase(0, 1);
  }
  return *log_path;
}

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
  perror(path.c_str());
  abort();
}

void vdebug_message(const char *format, va_list args) {
  FILE *f = open_debug_log();
  vfprintf(f, format, args);
  fflush(f);
  if (f != stdout) fclose(f);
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
