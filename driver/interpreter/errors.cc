// Run-time errors, the error context stack, catch values and the trace back.
#include "interpreter/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/program.h"
#include "core/backend.h"
#include "core/debug.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/mstring.h"
#include "world/mudlib_stats.h"
#include "world/object.h"

char error_text[ERROR_TEXT_SIZE] = "*";
svalue catch_value = {T_NUMBER, 0, {.number = 1}};
int error_recovery_context_exists;
int num_error;
error_context *error_context_stack;
uint32_t eval_cost_exhaustions;
const control_frame *hidden_arguments_frame;

// Set while the trace back prints: an error raised meanwhile (a value nested too deep, a
// failing object_name in the master) must not re-enter the handler. It is reported
// nowhere and its text goes to trace_error_text, leaving the error being reported intact.
static int in_trace_back;
static char trace_error_text[ERROR_TEXT_SIZE] = "*";

// ---- The error context stack ----

void push_pop_error_context(int mode, error_context *record) {
  if (mode == 1) {
    record->previous = error_context_stack;
    record->previous_level = error_recovery_context_exists;
    record->state = save_machine_state();
    record->command_giver = command_giver;
    record->budget_exhaustions = eval_cost_exhaustions;
    error_context_stack = record;
    return;
  }
  error_context *top = error_context_stack;
  if (!top) fatal("Catch: error context stack underflow.");
  error_context_stack = top->previous;
  error_recovery_context_exists = top->previous_level;
  if (mode == -1) {
    unwind_stacks_to(top->state);
    command_giver = top->command_giver;
  }
}

error_recovery_point::error_recovery_point(int num_arg) {
  push_pop_error_context(1, &context_);
  context_.state.sp -= num_arg;
  context_.level = error_recovery_context_exists = 1;
}

error_recovery_point::~error_recovery_point() {
  if (error_context_stack == &context_) push_pop_error_context(0);
}

void error_recovery_point::recover() {
  restore_machine_state(context_.state);
  command_giver = context_.command_giver;
  // Beneath a live evaluation the budget belongs to that evaluation's piece of work: if
  // it ran out in here, the refill that came with the error is not the caller's to use.
  if (context_.state.csp != control_stack_area && eval_cost_exhaustions != context_.budget_exhaustions)
    eval_cost = 0;
}

// ---- The trace back ----

// A line of the trace back goes to the standard output and to the debug log.
static void trace_line(const std::string &line) {
  fputs(line.c_str(), stdout);
  debug_message("%s", line.c_str());
}

static std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string format_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// The master's object_name is asked about objects only while a frame and some values
// fit on the stacks; after "Too deep recursion." or "stack overflow" they do not.
static bool room_to_ask_master() {
  return csp < control_stack + MAX_TRACE - 1 && end_of_stack() - sp >= 16;
}

// A trace back is written for every error, caught ones too, so it is bounded: a value
// prints at most TRACE_VALUE_LENGTH characters, and "..." marks a cut; once the values
// of one frame have taken TRACE_FRAME_LENGTH characters, each further one of that frame
// prints as "..." alone. With at most MAX_TRACE + 1 frames of at most MAX_LOCAL
// variables, a whole trace back stays below 50 KB beside the names in its frame lines.
constexpr size_t TRACE_VALUE_LENGTH = 200;
constexpr size_t TRACE_FRAME_LENGTH = 1000;

// The printed form of a value, cut at the length left in `budget` (which it uses up), and
// cut short where printing it raised an error.
static void append_value(std::string &out, const svalue *v, size_t &budget) {
  size_t limit = std::min(TRACE_VALUE_LENGTH, budget);
  if (limit == 0) {
    out += "...";
    return;
  }
  int size = 50;
  char *text = static_cast<char *>(xalloc(static_cast<size_t>(size)));
  text[0] = '\0';
  int saved_plain = print_object_names_plain;
  if (!room_to_ask_master()) print_object_names_plain = 1;
  {
    error_recovery_point point;
    try {
      svalue_to_string(v, &text, &size, 0, 0, 0, limit + 1);
    } catch (const vesk_error &) {
      point.recover();
    }
  }
  print_object_names_plain = saved_plain;
  size_t n = strlen(text), kept = std::min(n, limit);
  out.append(text, kept);
  if (n > kept) out += "...";
  budget -= kept;
  xfree(text);
}

// The arguments and locals of a frame running `func` whose first argument is at `frame`;
// slots above the stack top (a frame still being set up) are not read. A hidden frame
// shows "<hidden>" for each.
static void trace_variables(const function *func, const svalue *frame, bool hidden) {
  size_t budget = TRACE_FRAME_LENGTH;
  auto append = [hidden, &budget](std::string &out, const svalue *v) {
    if (hidden)
      out += "<hidden>";
    else
      append_value(out, v, budget);
  };
  std::string line = "arguments were (";
  for (int i = 0; i < func->num_arg && frame + i <= sp; i++) {
    if (i) line += ",";
    append(line, frame + i);
  }
  line += ")\n";
  trace_line(line);
  if (!func->num_local) return;
  line = "locals were: ";
  for (int i = 0; i < func->num_local && frame + func->num_arg + i <= sp; i++) {
    if (i) line += ",";
    append(line, frame + func->num_arg + i);
  }
  line += "\n";
  trace_line(line);
}

static void trace_frame_line(const function *func, const program *prog, const object *ob, int line) {
  trace_line(format_text("'%15s' in '%20s' ('%20s')line %d\n", func ? func->name : "CATCH",
                         prog ? prog->name : "", ob ? ob->name : "", line));
}

const char *dump_trace(bool) {
  if (!current_prog) return nullptr;
  if (csp == control_stack_area) {
    trace_line("No trace.\n");
    return nullptr;
  }
  struct trace_guard {
    trace_guard() { in_trace_back++; }
    ~trace_guard() { in_trace_back--; }
  } guard;
  const char *heart_beat_object = nullptr;
  // Each frame saved its caller's registers, so frame p's function is described by what
  // the frame above it saved: where that function was when it made the next call.
  for (const control_frame *p = control_stack; p < csp; p++) {
    const control_frame *above = p + 1;
    trace_frame_line(p->func, above->prog, above->ob, get_line_number(above->pc, above->prog));
    if (!p->func) continue;
    trace_variables(p->func, above->fp, p == hidden_arguments_frame);
    if (strcmp(p->func->name, "heart_beat") == 0 && p->ob) heart_beat_object = p->ob->name;
  }
  trace_frame_line(csp->func, current_prog, current_object, get_line_number_if_any());
  if (csp->func) {
    trace_variables(csp->func, fp, csp == hidden_arguments_frame);
    if (strcmp(csp->func->name, "heart_beat") == 0 && csp->ob) heart_beat_object = csp->ob->name;
  }
  return heart_beat_object;
}

// ---- The handler ----

static void log_program_line() {
  debug_message("program: %s, object: %s line %d\n", current_prog ? current_prog->name : "",
                current_object->name, get_line_number_if_any());
}

// The innermost level-1 point, whose entry state a top-level error returns to.
static error_context *top_level_point() {
  return error_context_stack && error_context_stack->level == 1 ? error_context_stack : nullptr;
}

[[noreturn]] static void handle_top_level_error() {
  error_context *point = top_level_point();
  // The limit flags end with the piece of work; a point beneath a live evaluation leaves
  // them set, so that the evaluation it returns to cannot catch its way past a limit.
  if (!point || point->state.csp == control_stack_area) {
    max_eval_error = 0;
    too_deep_error = 0;
  }
  if (++num_error > 1) fatal("Too many simultaneous errors.\n");
  debug_message("%s", error_text + 1);
  if (current_object) {
    add_errors(current_object->stats, 1);
    log_program_line();
  }
  const char *heart_beat_object = dump_trace(true);
  fflush(stdout);
  if (heart_beat_object && !find_object2(heart_beat_object)) {
    std::string line = format_text("error when executing program in destroyed object %s\n", heart_beat_object);
    if (command_giver) add_message("%s", line.c_str());
    debug_message("%s", line.c_str());
  }
  if (command_giver && command_giver->interactive && !(command_giver->flags & O_DESTRUCTED)) {
    // Room for whatever telling the user takes, without touching what lies beneath the
    // recovery point.
    num_error--;
    if (point)
      unwind_stacks_to(point->state);
    else
      reset_machine();
    num_error++;
    const char *default_message = get_config_str(CFG_DEFAULT_ERROR_MESSAGE);
    if (!(command_giver->flags & O_IS_WIZARD) && default_message && *default_message) {
      add_message("%s\n", default_message);
    } else {
      add_message("%s", error_text + 1);
      if (current_object)
        add_message("program: %s, object: %s line %d\n", current_prog ? current_prog->name : "",
                    current_object->name, get_line_number_if_any());
    }
  }
  if (current_heart_beat) {
    object *ob = current_heart_beat;
    current_heart_beat = nullptr;
    set_heart_beat(ob, 0);
    debug_message("Heart beat in %s turned off.\n", ob->name);
    if (ob->interactive) {
      object *saved = command_giver;
      command_giver = ob;
      add_message("Orvik driver tells you: You have no heart beat!\n");
      command_giver = saved;
    }
  }
  num_error--;
  throw vesk_error{};
}

[[noreturn]] static void handle_error() {
  if (in_trace_back) {
    // Raised while the trace back prints: its own recovery point (or a catch in the
    // master's code) takes it, quietly.
    if (error_recovery_context_exists > 1) {
      free_svalue(&catch_value);
      catch_value = private_string_value(trace_error_text, strlen(trace_error_text));
    }
    throw vesk_error{};
  }
  // With no recovery point the code running is start-up code (or a test) that handles
  // the exception itself; when nothing does, the driver aborts.
  if (error_recovery_context_exists == 0) throw vesk_error{};
  if (error_recovery_context_exists > 1) {
    debug_message("caught: %s", error_text + 1);
    if (current_object) log_program_line();
    dump_trace(true);
    free_svalue(&catch_value);
    catch_value = private_string_value(error_text, strlen(error_text));
    throw vesk_error{};
  }
  handle_top_level_error();
}

static char *message_area() { return in_trace_back ? trace_error_text : error_text; }

void error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(message_area() + 1, ERROR_TEXT_SIZE - 1, format, args);
  va_end(args);
  handle_error();
}

void error_needs_free(char *text) {
  char *area = message_area();
  size_t n = strnlen(text, ERROR_TEXT_SIZE - 2);
  memcpy(area + 1, text, n);
  area[n + 1] = '\0';
  xfree(text);
  handle_error();
}

void throw_error() {
  if (error_recovery_context_exists > 1) throw vesk_error{};
  error("Throw with no catch.\n");
}
