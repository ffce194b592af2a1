// The backend loop and its timed housekeeping.
//
// One loop runs until the driver stops. Each pass resets the interpreter, finishes the
// destructions of the last pass, honours a pending shutdown, waits for input (at most 60
// seconds, not at all when a heart beat is due), and runs a heart-beat pass when the
// 2-second alarm has rung. The alarm handler only sets a flag; SIGALRM is blocked except
// inside the wait, so an alarm that rings just before the wait still ends it at once.
#include "core/backend.h"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

#include "compiler/program.h"
#include "core/config.h"
#include "core/debug.h"
#include "core/main.h"
#include "core/output.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/mapping.h"
#include "world/call_out.h"
#include "world/master.h"
#include "world/mudlib_stats.h"
#include "world/actions.h"
#include "world/object.h"
#include "world/swap.h"

object *current_heart_beat;

namespace {

volatile sig_atomic_t heart_beat_flag;

// The heart-beat list: a queue through next_heart_beat, linked back through
// prev_heart_beat so that an object leaves it without a search. Invariant: an object is
// in it exactly while it has O_HEART_BEAT; both its links are null when it is not, and
// the head's prev and the tail's next are null.
object *hb_head, *hb_tail;
int num_hb_objs;
int num_hb_calls; // passes that found a non-empty list
float perc_hb_probes = 100.0f;

time_t next_time_to_look; // for objects to reset, clean up or swap

struct load_average {
  double value;
  long accumulator;
  time_t last_update;
};
load_average command_av, compile_av;

void alarm_handler(int) { heart_beat_flag = 1; }

void arm_alarm() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = alarm_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  alarm(2);
}

void update_average(load_average &av, long amount) {
  av.accumulator += amount;
  long n = static_cast<long>(current_time - av.last_update);
  if (n <= 0) return; // a clock that steps back leaves the average alone
  double c = n <= 4 ? consts[n] : 0.0;
  av.value = c * av.value + (1 - c) * static_cast<double>(av.accumulator) / static_cast<double>(n);
  av.last_update = current_time;
  av.accumulator = 0;
}

// The object a heart beat's output goes to: the object a shadow ultimately shadows.
object *heart_beat_command_giver(object *ob) {
  while (ob->shadowing) ob = ob->shadowing;
  return (ob->flags & O_ENABLE_COMMANDS) ? ob : nullptr;
}

void append_heart_beat(object *ob) {
  ob->prev_heart_beat = hb_tail;
  ob->next_heart_beat = nullptr;
  (hb_tail ? hb_tail->next_heart_beat : hb_head) = ob;
  hb_tail = ob;
  num_hb_objs++;
}

void unlink_heart_beat(object *ob) {
  (ob->prev_heart_beat ? ob->prev_heart_beat->next_heart_beat : hb_head) = ob->next_heart_beat;
  (ob->next_heart_beat ? ob->next_heart_beat->prev_heart_beat : hb_tail) = ob->prev_heart_beat;
  ob->next_heart_beat = ob->prev_heart_beat = nullptr;
  num_hb_objs--;
}

// The head goes to the tail.
void rotate_heart_beats() {
  object *ob = hb_head;
  if (ob == hb_tail) return;
  unlink_heart_beat(ob);
  append_heart_beat(ob);
}

// Stops the driver when ob, which has O_HEART_BEAT, is not in the list or a neighbour
// lacks the flag. Looking only at its own place keeps set_heart_beat independent of the
// length of the list; the pass checks every member as it comes round.
void check_heart_beat_place(object *ob) {
  object *prev = ob->prev_heart_beat, *next = ob->next_heart_beat;
  if (ob != hb_head && !prev) fatal("Couldn't find enabled object in heart beat list!");
  if ((prev && !(prev->flags & O_HEART_BEAT)) || (next && !(next->flags & O_HEART_BEAT)))
    fatal("Found disabled object in the active heart beat list!\n");
}

void call_heart_beat() {
  object *saved_current = current_object;
  object *saved_giver = command_giver;
  heart_beat_flag = 0;
  arm_alarm();
  current_time = time(nullptr);
  current_interactive = nullptr;

  if (hb_head) {
    num_hb_calls++;
    int handled = 0, length = num_hb_objs;
    while (hb_head && !heart_beat_flag && handled < length) {
      // Rotate: the head goes to the tail and is the one handled.
      object *ob = hb_head;
      rotate_heart_beats();
      handled++;
      if (!(ob->flags & O_HEART_BEAT)) fatal("Heartbeat not set in object on heart beat list!");
      if (ob->flags & O_SWAPPED) fatal("Heart beat in swapped object.\n");
      if (--ob->heart_beat_ticks > 0 || ob->prog->heart_beat == -1) continue;
      ob->heart_beat_ticks = ob->time_to_heart_beat;
      current_prog = ob->prog;
      current_object = ob;
      current_heart_beat = ob;
      command_giver = heart_beat_command_giver(ob);
      add_heart_beats(ob->stats, 1);
      new_evaluation_budget();
      apply("heart_beat", ob, 0);
    }
    perc_hb_probes = num_hb_objs ? 100.0f * static_cast<float>(handled) / static_cast<float>(length) : 100.0f;
  }
  current_object = saved_current;
  current_heart_beat = nullptr;
  look_for_objects_to_swap();
  call_out();
  mudlib_stats_decay();
  command_giver = saved_giver;
}

// Visits each container once per walk, so that shared structures cost one visit.
struct reclaim_walk {
  int cleared = 0;
  int depth = 0;
  std::unordered_set<const void *> seen;

  bool first_visit(const void *p) { return seen.insert(p).second; }
  void value(svalue *v) {
    if (depth > 25) return;
    switch (v->type) {
    case T_OBJECT:
      if (v->u.ob->flags & O_DESTRUCTED) {
        free_svalue(v);
        *v = const0n;
        cleared++;
      }
      break;
    case T_ARRAY:
      if (first_visit(v->u.vec)) {
        depth++;
        for (uint32_t i = 0; i < v->u.vec->size; i++) value(&v->u.vec->item[i]);
        depth--;
      }
      break;
    case T_MAPPING:
      if (first_visit(v->u.map)) {
        depth++;
        mapTraverse(v->u.map, [](mapping *, mapping_node *n, void *self) {
          auto *walk = static_cast<reclaim_walk *>(self);
          walk->value(&n->values[0]);
          walk->value(&n->values[1]);
          return 0;
        }, this);
        depth--;
      }
      break;
    case T_FUNCTION:
      if (first_visit(v->u.fp)) {
        depth++;
        value(&v->u.fp->obj);
        value(&v->u.fp->fun);
        depth--;
      }
      break;
    }
  }
};

} // namespace

void clear_state() {
  current_object = nullptr;
  command_giver = nullptr;
  current_interactive = nullptr;
  previous_ob = nullptr;
  current_prog = nullptr;
  caller_type = 0;
  error_recovery_context_exists = 1;
  reset_machine();
}

int set_heart_beat(object *ob, int interval) {
  if (ob->flags & O_DESTRUCTED) return 0;
  bool on = ob->flags & O_HEART_BEAT;
  if (on) check_heart_beat_place(ob);
  if (interval == 0) {
    if (!on) return 0;
    ob->flags &= static_cast<uint16_t>(~O_HEART_BEAT);
    unlink_heart_beat(ob);
    return 1;
  }
  if (on) {
    if (interval < 0) return 0;
    ob->time_to_heart_beat = ob->heart_beat_ticks = interval;
    return interval;
  }
  if (ob->next_heart_beat || ob->prev_heart_beat) fatal("Dangling pointer to next_heart_beat in object!");
  ob->flags |= O_HEART_BEAT;
  // Last in line: where putting it at the head and rotating once would leave it.
  append_heart_beat(ob);
  ob->time_to_heart_beat = ob->heart_beat_ticks = interval;
  return 1;
}

int query_heart_beat(object *ob) {
  return (ob->flags & O_HEART_BEAT) ? ob->time_to_heart_beat : 0;
}

int heart_beat_status(int verbose) {
  if (verbose == 1) {
    char percent[32];
    snprintf(percent, sizeof percent, "%.2f", static_cast<double>(perc_hb_probes));
    add_message("Heart beat information:\n");
    add_message("-----------------------\n");
    add_message("Number of objects with heart beat: %d, starts: %d\n", num_hb_objs, num_hb_calls);
    add_message("Percentage of HB calls completed last time: %s\n", percent);
  }
  return 0;
}

void reset_or_clean_up(object *ob) {
  bool ready_to_swap = current_time >= ob->time_of_ref + time_to_swap;
  if ((ob->flags & O_WILL_RESET) && ob->next_reset < current_time && !(ob->flags & O_RESET_STATE)) {
    if (d_flag) fprintf(stderr, "RESET %s\n", ob->name);
    reset_object(ob, 1);
  }
  if (time_to_clean_up > 0 && current_time - ob->time_of_ref > time_to_clean_up &&
      (ob->flags & O_WILL_CLEAN_UP)) {
    if (d_flag) fprintf(stderr, "clean up %s\n", ob->name);
    uint16_t reset_state = ob->flags & O_RESET_STATE;
    push_number((ob->flags & (O_CLONE | O_SWAPPED)) ? 0 : ob->prog->ref);
    svalue *ret = apply("clean_up", ob, 1);
    if (!(ob->flags & O_DESTRUCTED)) {
      ob->flags = static_cast<uint16_t>((ob->flags & ~O_RESET_STATE) | reset_state);
      if (!ret || (ret->type == T_NUMBER && ret->u.number == 0))
        ob->flags &= static_cast<uint16_t>(~O_WILL_CLEAN_UP);
    }
  }
  if (time_to_swap <= 0 || (ob->flags & O_DESTRUCTED)) return;
  if (ob->prog && ob->prog->line_numbers) swap_line_numbers(ob->prog);
  if (!(ob->flags & (O_SWAPPED | O_HEART_BEAT)) && ready_to_swap) {
    if (d_flag) fprintf(stderr, "swap %s\n", ob->name);
    swap(ob);
  }
}

void look_for_objects_to_swap() {
  if (current_time < next_time_to_look) return;
  next_time_to_look = current_time + 900;
  object *saved_giver = command_giver;
  command_giver = nullptr;
  for (object *ob = obj_list, *next; ob; ob = next) {
    new_evaluation_budget();
    next = ob->next_all;
    error_recovery_point point;
    try {
      reset_or_clean_up(ob);
    } catch (const vesk_error &) {
      point.recover();
      clear_state();
      debug_message("Error in look_for_objects_to_swap.\n");
    }
    // An object destructed meanwhile may have been `next`: start again from the head.
    if (next && (next->flags & O_DESTRUCTED)) next = obj_list;
  }
  command_giver = saved_giver;
}

void preload_objects(int eflag) {
  push_number(eflag);
  svalue *ret = apply_master_ob("epilog", 1);
  if (!ret || ret->type != T_ARRAY || ret->u.vec->size == 0) return;
  array *files = ret->u.vec;
  files->ref++;
  for (uint32_t i = 0; i < files->size; i++) {
    if (files->item[i].type != T_STRING) continue;
    error_recovery_point point;
    try {
      new_evaluation_budget();
      push_svalue(&files->item[i]);
      apply_master_ob("preload", 1);
    } catch (const vesk_error &) {
      point.recover();
      clear_state();
      add_message("Anomaly in the fabric of world space.\n");
    }
  }
  free_vector(files);
  error_recovery_context_exists = 0;
}

void logon(object *ob) {
  struct current_scope {
    object *saved = current_object;
    ~current_scope() { current_object = saved; }
  } scope;
  current_object = ob;
  if (apply("logon", ob, 0)) return;
  // One broken user object must not stop the world for everybody: this connection ends.
  add_message("prog %s:\n", ob->name);
  debug_message("Could not find logon on the user %s\n", ob->name);
  remove_interactive(ob);
}

int parse_command(const char *command, object *ob) {
  std::string text = command;
  for (char &c : text)
    if (c == 27) c = ' ';
  // Restored on the way out, errors included.
  struct giver_scope {
    object *saved = command_giver;
    ~giver_scope() { command_giver = saved; }
  } scope;
  command_giver = ob;
  return user_parser(text.c_str());
}

// At most this many user commands run between two waits, so that neither users nor
// heart beats starve.
constexpr int MAX_COMMANDS_PER_PASS = 51;

void update_load_av() { update_average(command_av, 1); }
void update_compile_av(int lines) { update_average(compile_av, lines); }

const char *query_load_av() {
  static char buf[64];
  snprintf(buf, sizeof buf, "%.2f cmds/s, %.2f comp lines/s", command_av.value, compile_av.value);
  return buf;
}

int reclaim_objects() {
  reclaim_walk walk;
  for (object *ob = obj_list; ob; ob = ob->next_all)
    for (int i = 0; ob->prog && i < ob->prog->num_variables; i++) walk.value(&ob->variables[i]);
  return walk.cleared;
}

[[noreturn]] void backend() {
  // From here on a hang-up asks for an orderly shutdown (installed before the message, so
  // that whoever waits for the message can rely on it).
  install_hangup_shutdown();
  fprintf(stderr, "Setting up IPC on port %d.\n", port_number);
  init_user_conn();
  // SIGALRM only ends the wait: blocked everywhere else, so it cannot slip in between
  // the test of the flag and the start of the wait.
  sigset_t alarm_set, wait_mask;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm_set, &wait_mask);
  sigdelset(&wait_mask, SIGALRM);

  bool first_pass_done = false;
  for (;;) {
    error_recovery_point point;
    try {
      if (!first_pass_done) {
        first_pass_done = true;
        if (!t_flag) call_heart_beat(); // also arms the alarm
      }
      for (;;) {
        clear_state();
        new_evaluation_budget();
        check_pending_signal();
        remove_destructed_objects();
        if (Orvik_is_being_shut_down) shutdownOrvik(0);
        if (slow_shut_down_to_do) {
          int minutes = slow_shut_down_to_do;
          slow_shut_down_to_do = 0;
          slow_shut_down(minutes);
        }
        // poll, not select: descriptors may lie above 1023. Commands left over from the
        // last pass (more than its share were ready) must not wait either.
        make_selectmasks();
        struct timespec timeout = {heart_beat_flag || commands_pending() ? 0 : io_wait_limit(60), 0};
        int ready = ppoll(poll_set(), static_cast<nfds_t>(poll_set_size()), &timeout, &wait_mask);
        check_pending_signal();
        if (ready > 0 || decrypted_input_waiting()) process_io();
        for (int n = 0; n < MAX_COMMANDS_PER_PASS && process_user_command(); n++) {
        }
        if (heart_beat_flag && !t_flag) call_heart_beat();
      }
    } catch (const vesk_error &) {
      point.recover();
    }
  }
}

void user_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vadd_message(format, args);
  va_end(args);
}
