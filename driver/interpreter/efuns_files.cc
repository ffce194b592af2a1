// The file efuns. Each takes its arguments from the value stack and leaves exactly one
// result in their place. The path checks and the file operations themselves are in
// text/file.cc; paths handed to them stay on the value stack until the operation is over.
#include "interpreter/efuns_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/disassembler.h"
#include "core/malloc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "text/file.h"
#include "values/array.h"
#include "values/buffer.h"
#include "world/object.h"
#include "world/swap.h"

namespace {

// The optional number arguments 2 and 3 of the read efuns (0 when left out); a third
// argument that is not a number is reported.
void optional_numbers(int num_arg, int instruction, int &second, int &third) {
  svalue *args = sp - num_arg + 1;
  second = num_arg >= 2 ? args[1].u.number : 0;
  third = 0;
  if (num_arg >= 3) {
    if (args[2].type != T_NUMBER) bad_argument(&args[2], T_NUMBER, 3, instruction);
    third = args[2].u.number;
  }
}

// The bytes of the data argument of write_bytes and write_buffer: a number as its four
// bytes, most significant first; a string's characters; a buffer's bytes.
std::string data_bytes(const svalue *data, int instruction) {
  switch (data->type) {
  case T_NUMBER: {
    uint32_t n = static_cast<uint32_t>(data->u.number);
    const char bytes[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
    return std::string(bytes, 4);
  }
  case T_STRING:
    return data->u.string;
  case T_BUFFER:
    return std::string(reinterpret_cast<const char *>(data->u.buf->item), data->u.buf->size);
  default:
    bad_argument(data, T_NUMBER | T_STRING | T_BUFFER, 3, instruction);
  }
}

int write_bytes_of(const svalue *args, const std::string &bytes) {
  int length = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
  return write_bytes(args[0].u.string, args[1].u.number, reinterpret_cast<const unsigned char *>(bytes.data()),
                     length);
}

} // namespace

void f_read_file(int num_arg, int instruction) {
  int start, lines;
  optional_numbers(num_arg, instruction, start, lines);
  char *text = read_file(sp[1 - num_arg].u.string, start, lines);
  pop_n_elems(num_arg);
  if (text)
    push_malloced_string(text);
  else
    push_number(0);
}

void f_read_bytes(int num_arg, int instruction) {
  int offset, length;
  optional_numbers(num_arg, instruction, offset, length);
  std::string bytes;
  bool ok = read_bytes(sp[1 - num_arg].u.string, offset, length, bytes);
  pop_n_elems(num_arg);
  if (ok)
    push_string(bytes.c_str(), STRING_MALLOC); // the language's string ends at a NUL byte
  else
    push_number(0);
}

void f_write_file(int, int) { put_number(2, write_file(sp[-1].u.string, sp->u.string)); }

void f_write_bytes(int, int instruction) {
  const svalue *args = sp - 2;
  if (args[2].type == T_NUMBER && args[2].u.number == 0) bad_arg(3, instruction);
  put_number(3, write_bytes_of(args, data_bytes(&args[2], instruction)));
}

void f_read_buffer(int num_arg, int instruction) {
  int offset, length;
  optional_numbers(num_arg, instruction, offset, length);
  svalue *source = sp - num_arg + 1;
  if (source->type == T_BUFFER) {
    char *text = read_buffer(source->u.buf, offset, length);
    pop_n_elems(num_arg);
    if (text)
      push_malloced_string(text);
    else
      push_number(0);
    return;
  }
  std::string bytes;
  bool ok = read_bytes(source->u.string, offset, length, bytes);
  pop_n_elems(num_arg);
  if (!ok) {
    push_number(0);
    return;
  }
  buffer *b = allocate_buffer(static_cast<int>(bytes.size()));
  memcpy(b->item, bytes.data(), bytes.size());
  push_buffer(b);
  free_buffer(b);
}

void f_write_buffer(int, int instruction) {
  const svalue *args = sp - 2;
  std::string bytes = data_bytes(&args[2], instruction);
  int result;
  if (args[0].type == T_STRING) {
    result = write_bytes_of(args, bytes);
  } else {
    int length = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    result = write_buffer(args[0].u.buf, args[1].u.number, reinterpret_cast<const unsigned char *>(bytes.data()),
                          length);
  }
  put_number(3, result);
}

void f_file_size(int, int) {
  int64_t size = file_size(sp->u.string);
  // A size beyond the language's numbers shows as the largest one, never as -1 or -2.
  put_number(1, size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size));
}

void f_get_dir(int, int) { put_array(2, get_dir(sp[-1].u.string, sp->u.number)); }

void f_cp(int, int) { put_number(2, copy_file(sp[-1].u.string, sp->u.string)); }

void f_rename(int, int) { put_number(2, do_rename(sp[-1].u.string, sp->u.string)); }

void f_rm(int, int) { put_number(1, remove_file(sp->u.string)); }

void f_mkdir(int, int) { put_number(1, make_directory(sp->u.string)); }

void f_rmdir(int, int) { put_number(1, remove_directory(sp->u.string)); }

void f_tail(int, int) { put_number(1, tail(sp->u.string)); }

void f_stat(int, int) {
  const char *path = sp[-1].u.string;
  int flags = sp->u.number;
  const char *file = check_valid_path(path, current_object, "stat", 0);
  if (!file) {
    put_number(2, 0);
    return;
  }
  struct stat st;
  if (stat(file, &st) != 0 || S_ISDIR(st.st_mode)) {
    put_array(2, get_dir(path, flags));
    return;
  }
  object *ob = find_object2(file);
  array *v = allocate_array(3);
  v->item[0].u.number = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
  v->item[1].u.number = static_cast<int32_t>(st.st_mtime);
  v->item[2].u.number = ob && object_visible(ob) ? static_cast<int32_t>(ob->load_time) : 0;
  put_array(2, v);
}

void f_dump_file_descriptors(int, int) {
  dump_file_descriptors();
  push_number(0);
}

void f_dump_prog(int num_arg, int) {
  svalue *args = sp - num_arg + 1;
  object *ob = args[0].u.ob;
  bool disassembly = num_arg >= 2 && args[1].type == T_NUMBER && args[1].u.number != 0;
  const char *name = num_arg >= 3 && args[2].type == T_STRING ? args[2].u.string : "/PROG_DUMP";
  if (ob->flags & O_SWAPPED) load_ob_from_swap(ob);
  if (!ob->prog) {
    add_message("No program for object.\n");
  } else if (const char *file = check_valid_path(name, current_object, "dumpallobj", 1); !file) {
    add_message("Invalid path '%s' for writing.\n", name);
  } else {
    stdio_file_guard out(create_dump_file(file));
    if (!out.f) {
      add_message("Unable to open '%s' for writing.\n", file);
    } else {
      // The master's check may have destructed the object meanwhile.
      add_message("Dumping to %s ...", file);
      if (ob->prog) dump_program(out.f, ob->prog, disassembly);
      add_message("done.\n");
    }
  }
  put_number(num_arg, 0);
}
