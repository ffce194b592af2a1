// The driver-status efuns. Their reports go to the command giver, one add_message per
// line, in the formats the administrators' tools read.
#include "interpreter/efuns_status.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "compiler/program.h"
#include "core/backend.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/actions.h"
#include "world/call_out.h"
#include "world/object.h"
#include "world/otable.h"
#include "world/swap.h"

namespace {

// The word printed in the flag lines of report_object: "TRUE" when any bit of flag is set in ob's
// flags, else "FALSE".
const char *truth(const object *ob, int flag) { return (ob->flags & flag) ? "TRUE" : "FALSE"; }

// Reports ob's flags and fields, one add_message per line, then finds the object just before ob in
// obj_list by a linear scan from the head.
void report_object(const object *ob) {
  add_message("O_HEART_BEAT      : %s\n", truth(ob, O_HEART_BEAT));
  add_message("O_IS_WIZARD       : %s\n", truth(ob, O_IS_WIZARD));
  add_message("O_ENABLE_COMMANDS : %s\n", truth(ob, O_ENABLE_COMMANDS));
  add_message("O_CLONE           : %s\n", truth(ob, O_CLONE));
  add_message("O_VIRTUAL         : %s\n", truth(ob, O_VIRTUAL));
  add_message("O_DESTRUCTED      : %s\n", truth(ob, O_DESTRUCTED));
  add_message("O_SWAPPED         : %s\n", truth(ob, O_SWAPPED));
  add_message("O_ONCE_INTERACTIVE: %s\n", truth(ob, O_ONCE_INTERACTIVE));
  add_message("O_RESET_STATE     : %s\n", truth(ob, O_RESET_STATE));
  add_message("O_WILL_CLEAN_UP   : %s\n", truth(ob, O_WILL_CLEAN_UP));
  add_message("O_WILL_RESET: %s\n", truth(ob, O_WILL_RESET));
  add_message("total light : %d\n", ob->total_light);
  add_message("next_reset  : %d\n", static_cast<int>(ob->next_reset));
  add_message("time_of_ref : %d\n", static_cast<int>(ob->time_of_ref));
  add_message("ref         : %d\n", ob->ref);
  add_message("swap_num    : %lld\n", static_cast<long long>(ob->swap_num));
  add_message("name        : '%s'\n", ob->name);
  add_message("next_all    : OBJ(%s)\n", ob->next_all ? ob->next_all->name : "NULL");
  if (obj_list == ob) add_message("This object is the head of the object list.\n");
  // position is the predecessor's 1-based place in obj_list: if ob is third, the scan stops at the
  // second object and prints 2. The head, or an object not in the list, gets no predecessor lines.
  int position = 1;
  for (const object *p = obj_list; p; p = p->next_all, position++) {
    if (p->next_all != ob) continue;
    add_message("Previous object in object list: OBJ(%s)\n", p->name);
    add_message("position in object list:%d\n", position);
    break;
  }
}

// The bytes taken by a table of `entries` records, cast to int for the %d format; for example, 3
// entries of 8 bytes give 24.
int table_bytes(int entries, size_t entry_size) { return static_cast<int>(entries * entry_size); }

void report_program(const object *ob) {
  const program *prog = ob->prog;
  // Without a loaded program there is nothing to read, so a swapped object, or one with no
  // program, prints the single line "Swapped".
  if ((ob->flags & O_SWAPPED) || !prog) {
    add_message("Swapped\n");
    return;
  }
  add_message("program ref's %d\n", prog->ref);
  add_message("Name %s\n", prog->name);
  add_message("program size %d\n", prog->program_size);
  // Each parenthesised figure in these lines is the byte size of the table whose entry count comes
  // before it.
  add_message("num func's %d (%d) \n", prog->num_functions, table_bytes(prog->num_functions, sizeof(function)));
  add_message("num strings %d\n", prog->num_strings);
  add_message("num vars %d (%d)\n", prog->num_variables, table_bytes(prog->num_variables, sizeof(variable)));
  add_message("num inherits %d (%d)\n", prog->num_inherited, table_bytes(prog->num_inherited, sizeof(inherit)));
  add_message("total size %d\n", static_cast<int>(program_memory(prog)));
}

// The open-file test: whether the driver can still create a file in the mudlib directory
// (its working directory), which fails first when it runs out of descriptors.
void open_file_test() {
  // A fixed name in the working directory; the file is removed after a successful open, so the
  // test leaves nothing behind.
  const char *name = ".orvik_test_file";
  FILE *f = fopen(name, "w");
  if (!f) {
    add_message("Open file test failed: %s\n", strerror(errno));
    return;
  }
  fclose(f);
  add_message("Open-file-test succeeded.\n");
  unlink(name);
}

void report_driver_state() {
  open_file_test();
  char cwd[PATH_MAX];
  // A getcwd failure prints "?" rather than passing a null pointer to the format.
  add_message("current working directory: %s\n\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  add_message("add_message statistics\n");
  add_message("------------------------------\n");
  // No packet sent yet gives an average of 0 rather than a division by zero.
  double average = inet_packets ? static_cast<double>(inet_volume) / inet_packets : 0.0;
  add_message("Calls to add_message: %d   Packets: %d   Average packet size: %f\n\n", add_message_calls,
              inet_packets, average);
  // The sections after the packet line are separated by blank lines; each status function gets 1
  // and its return value is not used.
  stat_living_objects();
  add_message("\n");
  print_cache_stats();
  add_message("\n");
  print_swap_stats();
  add_message("\n");
  show_otable_status(1);
  add_message("\n");
  heart_beat_status(1);
  add_message("\n");
  add_string_status(1);
  add_message("\n");
  print_call_out_usage(1);
  add_message("\n");
}

} // namespace

// Adds up the bytes held by each kind of record and returns the sum. With `report`, it also prints
// one line per kind and a final total; without it, only the number is computed.
int64_t memory_in_use(bool report) {
  int64_t total = 0;
  // One line per kind of record: how many there are and the bytes they take.
  auto records = [&](const char *format, int64_t count, int64_t bytes) {
    total += bytes;
    if (report) add_message(format, static_cast<int>(count), static_cast<int>(bytes));
  };
  // The count is multiplied in 64 bits, so the byte figure cannot overflow int before it is added
  // to the total.
  records("Sentences:\t\t\t%8d %8d\n", tot_alloc_sentence,
          tot_alloc_sentence * static_cast<int64_t>(sizeof(sentence)));
  records("Objects:\t\t\t%8d %8d\n", tot_alloc_object, tot_alloc_object_size);
  records("Prog blocks:\t\t\t%8d %8d\n", total_num_prog_blocks, total_prog_block_size);
  records("Arrays:\t\t\t\t%8d %8d\n", num_arrays, total_array_size);
  records("Mappings:\t\t\t%8d %8d\n", num_mappings, total_mapping_size);
  // This node count has no byte column and adds nothing to the total.
  if (report) add_message("Mappings(nodes):\t\t%8d\n", total_mapping_nodes);
  records("Interactives:\t\t\t%8d %8d\n", total_users,
          total_users * static_cast<int64_t>(sizeof(interactive)));
  // The four status functions get 0 when reporting and -1 otherwise. The byte counts they return
  // join the total.
  int verbose = report ? 0 : -1;
  total += show_otable_status(verbose);
  total += heart_beat_status(verbose);
  total += add_string_status(verbose);
  // The texts of private string values, each block counted once however many values
  // hold it.
  records("Private strings:\t\t%8d %8d\n", mstring_stats.count, mstring_stats.bytes);
  total += print_call_out_usage(verbose);
  // The reserved area counts toward the total but has no line of its own.
  total += static_cast<int64_t>(reserved_area_held());
  if (report) {
    add_message("\t\t\t\t\t --------\n");
    // The total is kept in 64 bits but printed cast to int.
    add_message("Total:\t\t\t\t\t %8d\n", static_cast<int>(total));
  }
  return total;
}

// debug_info(n, ob): n = 0 gives the object report and n = 1 the program report. Any other n
// raises a bad-argument error before anything is printed. The result is 0.
void f_debug_info(int, int instruction) {
  int n = sp[-1].u.number;
  if (n != 0 && n != 1) bad_arg(1, instruction);
  if (n == 0)
    report_object(sp->u.ob);
  else
    report_program(sp->u.ob);
  pop_n_elems(2);
  push_number(0);
}

// 0 prints the memory table; any other number prints the driver-state report. Either way the
// argument becomes 0.
void f_mud_status(int, int) {
  if (sp->u.number == 0)
    memory_in_use(true);
  else
    report_driver_state();
  pop_stack();
  push_number(0);
}

// Takes no arguments, so after the dump the 0 result is pushed without popping anything.
void f_malloc_status(int, int) {
  dump_malloc_data();
  push_number(0);
}

// get_config_item fills item from the argument on top of the stack; a false return raises the
// error, leaving the stack as it was.
void f_get_config(int, int) {
  svalue item;
  if (!get_config_item(&item, sp)) error("Bad argument to get_config()\n");
  // The argument is popped first, so item lands in the slot the argument held.
  pop_stack();
  *++sp = item; // a number, or a constant string that needs no reference
}
