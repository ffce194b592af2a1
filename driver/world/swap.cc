// Program swapping.
//
// The swap file is a row of blocks, each a 4-byte length n followed by n bytes, at
// offsets (swap places) handed out first fit. Up to `logical_end`, the end of the last
// block in use, every byte belongs either to a block in use (`blocks_in_use`: place ->
// n, the length the block was written with) or to a record of `free_list` (sorted by
// offset, touching records merged). The file never shrinks: what lies between the
// logical end and the physical end is free too.
//
// What a block holds:
// - a program: its block after locate_out, with `name`, `line_numbers` and the derived
//   tables cleared, then its name and a NUL. The shared strings its tables point to stay
//   referenced while it is on disk, and the programs it inherits stay in memory (it still
//   holds them), so every pointer out of the block is good again when it comes back. Its
//   derived tables are freed with the block: the first call after it comes back makes
//   them again.
// - a line-number table: its 16-bit elements, the first one their count.
// Programs and line-number tables never change, so a block stays valid once read back:
// the next swap of the same data finds its place taken and writes nothing. The place is
// given back when the object or program is freed.
//
// The file lies in the mudlib, where file efuns could reach it. It is created with
// O_EXCL and O_NOFOLLOW (an existing file or link of that name is refused) and mode
// 0600, and unlinked at once: the open descriptor keeps it alive, no path names it, and
// nothing is left behind however the driver stops.
#include "world/swap.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "compiler/program.h"
#include "core/config.h"
#include "core/debug.h"
#include "core/host_io.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "world/object.h"

namespace {

using block_length = uint32_t; // the length field in front of every block
constexpr off_t HEADER = sizeof(block_length);

struct free_record {
  off_t offset;
  off_t length; // the length field included
  free_record *next;
};

int swap_fd = -1;
off_t logical_end;
free_record *free_list;
std::unordered_map<off_t, block_length> blocks_in_use;

unsigned long progs_swapped;       // programs on disk and not in memory
unsigned long line_num_bytes;      // bytes of line-number tables on disk and not in memory
unsigned long total_bytes_swapped; // bytes of all blocks on disk and not in memory

// ---- The file ----

// "<swap file>.<host>.<port>", relative to the mudlib directory.
std::string swap_file_name() {
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[50] = '\0';
  const char *base = get_config_str(CFG_SWAP_FILE);
  if (*base == '/') base++;
  return std::string(base) + "." + host + "." + std::to_string(port_number);
}

// Opens the swap file at the first swap of the run; false when it cannot be made.
bool swap_file_open() {
  if (swap_fd >= 0) return true;
  std::string name = swap_file_name();
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A file that keeps its name stays within the file efuns' reach: it is not used.
  if (unlink(name.c_str()) != 0) {
    close(fd);
    return false;
  }
  swap_fd = fd;
  return true;
}

void seek_swap_file(off_t place) {
  if (lseek(swap_fd, place, SEEK_SET) == -1)
    fatal("Couldn't seek the swap file, errno %d, offset %lld.\n", errno, static_cast<long long>(place));
}

// ---- Space ----

// First fit, taken from the front of the record; else at the logical end.
off_t allocate_space(off_t size) {
  for (free_record **link = &free_list; *link; link = &(*link)->next) {
    free_record *r = *link;
    if (r->length < size) continue;
    off_t place = r->offset;
    r->offset += size;
    r->length -= size;
    if (r->length == 0) {
      *link = r->next;
      xfree(r);
    }
    return place;
  }
  off_t place = logical_end;
  logical_end += size;
  return place;
}

// Inserts the space in offset order, merged with the records it touches; a record that
// reaches the logical end is dropped and the end moves back to its start.
void free_space(off_t offset, off_t size) {
  free_record **link = &free_list, **before = nullptr;
  while (*link && (*link)->offset < offset) {
    before = link;
    link = &(*link)->next;
  }
  if (before && (*before)->offset + (*before)->length == offset) {
    link = before;
    (*link)->length += size;
  } else {
    free_record *r = static_cast<free_record *>(xalloc(sizeof(free_record)));
    *r = {offset, size, *link};
    *link = r;
  }
  free_record *r = *link;
  if (free_record *next = r->next; next && r->offset + r->length == next->offset) {
    r->length += next->length;
    r->next = next->next;
    xfree(next);
  }
  if (r->offset + r->length == logical_end) {
    if (r->next) fatal("extraneous free swap blocks!\n");
    logical_end = r->offset;
    *link = nullptr;
    xfree(r);
  }
}

void free_block(off_t place) {
  auto known = blocks_in_use.find(place);
  if (known == blocks_in_use.end())
    fatal("Freeing a swap block that is not in use, offset %lld.\n", static_cast<long long>(place));
  free_space(place, HEADER + known->second);
  blocks_in_use.erase(known);
}

// ---- Blocks ----

// Makes sure the n bytes that fill(to) writes are on disk at *place: a block without a
// place is written to a new one; one with a place is there already. Counts them as
// swapped. False when swapping is off, there is no swap file or the write failed.
template <typename Fill> bool put_block(off_t *place, block_length n, Fill fill) {
  if (time_to_swap <= 0 || !swap_file_open()) return false;
  if (*place == -1) {
    char *block = static_cast<char *>(xalloc(HEADER + n));
    memcpy(block, &n, HEADER);
    fill(block + HEADER);
    off_t at = allocate_space(HEADER + n);
    seek_swap_file(at);
    bool written = write_all(swap_fd, block, HEADER + n);
    int error_number = errno;
    xfree(block);
    if (!written) {
      debug_message("I/O error in swap.\n");
      fprintf(stderr, "swap file: %s\n", strerror(error_number));
      free_space(at, HEADER + n);
      return false;
    }
    blocks_in_use[at] = n;
    *place = at;
  }
  total_bytes_swapped += n;
  return true;
}

// The bytes of the block at `place`, in an allocation of their own. A block that is not
// whole, or whose length field differs from the length it was written with, can only
// give a wrong program: fatal.
char *read_block(off_t place, block_length *n) {
  auto known = blocks_in_use.find(place);
  if (known == blocks_in_use.end()) fatal("Couldn't read the swap file.\n");
  *n = known->second;
  seek_swap_file(place);
  block_length recorded;
  char *data = static_cast<char *>(xalloc(*n));
  if (!read_all(swap_fd, &recorded, HEADER) || recorded != *n || !read_all(swap_fd, data, *n))
    fatal("Couldn't read the swap file.\n");
  total_bytes_swapped -= *n;
  return data;
}

// The block image of ob's program followed by its name (see the top of the file).
bool write_program(object *ob) {
  program *prog = ob->prog;
  size_t name_size = strlen(prog->name) + 1;
  auto fill = [&](char *to) {
    locate_out(prog);
    memcpy(to, prog, prog->total_size);
    locate_in(prog);
    // Copied bytes: the record inside may lie on any boundary.
    memset(to + offsetof(program, name), 0, sizeof(void *));
    memset(to + offsetof(program, line_numbers), 0, sizeof(void *));
    memset(to + offsetof(program, decoded), 0, sizeof(void *));
    memset(to + offsetof(program, stack_needs), 0, sizeof(void *));
    memcpy(to + prog->total_size, prog->name, name_size);
  };
  return put_block(&ob->swap_num, static_cast<block_length>(prog->total_size + name_size), fill);
}

program *read_program(off_t place) {
  block_length n;
  char *data = read_block(place, &n);
  uint32_t size = n >= sizeof(program) ? reinterpret_cast<program *>(data)->total_size : 0;
  if (size < sizeof(program) || size >= n || data[n - 1] != '\0' || strlen(data + size) != n - size - 1)
    fatal("Couldn't read the swap file.\n");
  char *name = static_cast<char *>(xalloc(n - size));
  memcpy(name, data + size, n - size);
  program *prog = static_cast<program *>(xrealloc(data, size));
  prog->name = name;
  locate_in(prog);
  return prog;
}

// Whether ob's program may be running: ob is the current object or the object of some
// frame, or its program is current_prog or the program of some frame. Freeing it would
// pull the code out from under the running instruction.
bool program_running(const object *ob) {
  if (ob == current_object || ob->prog == current_prog) return true;
  for (const control_frame *f = control_stack; f <= csp; f++)
    if (f->ob == ob || f->prog == ob->prog) return true;
  return false;
}

// Its first element counts the elements, itself included.
block_length line_table_bytes(const uint16_t *table) { return 2 * static_cast<block_length>(table[0]); }

} // namespace

int swap(object *ob) {
  if (ob->flags & (O_DESTRUCTED | O_BEING_DESTRUCTED | O_SWAPPED)) return 0;
  if (d_flag > 1) debug_message("Swap object %s (ref %d)\n", ob->name, ob->ref);
  program *prog = ob->prog;
  if (prog->line_numbers) swap_line_numbers(prog);
  if (ob->flags & (O_HEART_BEAT | O_CLONE)) {
    if (d_flag > 1) debug_message("  object not swapped - heart beat or cloned.\n");
    return 0;
  }
  if (prog->ref > 1 || ob->interactive) {
    if (d_flag > 1) debug_message("  object not swapped - inherited or interactive.\n");
    return 0;
  }
  // The image has no room for a line-number table still in memory.
  if (prog->line_numbers || program_running(ob) || !write_program(ob)) return 0;
  free_derived_tables(prog);
  total_prog_block_size -= prog->total_size;
  total_num_prog_blocks--;
  xfree(prog->name);
  xfree(prog);
  ob->prog = nullptr;
  ob->flags |= O_SWAPPED;
  progs_swapped++;
  return 1;
}

void load_ob_from_swap(object *ob) {
  if (ob->swap_num == -1) fatal("Loading not swapped object.\n");
  if (d_flag > 1) debug_message("Unswap object %s (ref %d)\n", ob->name, ob->ref);
  program *prog = read_program(ob->swap_num);
  ob->prog = prog;
  ob->flags &= static_cast<uint16_t>(~O_SWAPPED);
  progs_swapped--;
  total_prog_block_size += prog->total_size;
  total_num_prog_blocks++;
}

int swap_line_numbers(program *prog) {
  uint16_t *table = prog->line_numbers;
  if (!table || time_to_swap <= 0) return 0;
  if (d_flag > 1) debug_message("Swap line numbers for %s\n", prog->name);
  block_length n = line_table_bytes(table);
  if (!put_block(&prog->line_swap_index, n, [&](char *to) { memcpy(to, table, n); })) return 0;
  line_num_bytes += n;
  xfree(table);
  prog->line_numbers = nullptr;
  return 1;
}

void load_line_numbers(program *prog) {
  if (prog->line_numbers || prog->line_swap_index == -1) return;
  if (d_flag > 1) debug_message("Unswap line numbers for %s\n", prog->name);
  block_length n;
  uint16_t *table = reinterpret_cast<uint16_t *>(read_block(prog->line_swap_index, &n));
  if (n < 2 || line_table_bytes(table) != n) fatal("Couldn't read the swap file.\n");
  prog->line_numbers = table;
  line_num_bytes -= n;
}

void remove_swap_file(object *ob) {
  if (ob->swap_num == -1) return;
  if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
  free_block(ob->swap_num);
  ob->swap_num = -1;
}

void remove_line_swap(program *prog) {
  if (prog->line_swap_index == -1) return;
  load_line_numbers(prog);
  free_block(prog->line_swap_index);
  prog->line_swap_index = -1;
}

void print_swap_stats() {
  add_message("Swap information:\n");
  add_message("-------------------------\n");
  add_message("Progs swapped:       %10lu\n", progs_swapped);
  add_message("Linenum bytes:       %10lu\n", line_num_bytes);
  add_message("Total bytes swapped: %10lu\n", total_bytes_swapped);
  if (swap_fd < 0) {
    add_message("No swap file\n");
    return;
  }
  off_t end = lseek(swap_fd, 0, SEEK_END);
  if (end == -1) fatal("Couldn't seek end of the swap file, errno %d\n", errno);
  unsigned long freed = 0;
  int chunks = 0;
  for (const free_record *r = free_list; r; r = r->next, chunks++) freed += static_cast<unsigned long>(r->length);
  if (end > logical_end) {
    freed += static_cast<unsigned long>(end - logical_end);
    chunks++;
  }
  add_message("Freed bytes:         %10lu (%d chunks)\n", freed, chunks);
}

void unlink_swap_file() {
  if (swap_fd < 0) return;
  close(swap_fd); // unlinked when it was opened
  swap_fd = -1;
}

void f_swap(int num_arg, int) { put_number(num_arg, swap(sp->u.ob)); }
