/*
 * Assembles interpreter programs by hand for tests and runs them. A code object gathers one
 * function body's bytes and records label offsets, operand fixups, call sites and line marks;
 * program_builder keeps functions, variables, strings and inherits, and build() lays the defined
 * bodies end to end, patches the recorded operands and fills a program block. machine_test::SetUp
 * moves into a fresh temporary folder and records live allocations and shared strings; load()
 * builds and wraps a program in an object, run() applies a function and returns the result or
 * error as text, and TearDown releases everything and compares the counts.
 */
#include "interpreter/asm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "compiler/efun_defs.h"
#include "compiler/functab_tree.h"
#include "compiler/instrs.h"
#include "core/debug.h"
#include "core/config.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "support.h"
#include "values/array.h"
#include "values/buffer.h"
#include "values/mapping.h"
#include "values/stralloc.h"
#include "world/object.h"

// ---- code ----

code &code::op(int instruction) {
  // encode_instruction reports how many bytes it wrote (at most two here), so only those are
  // appended.
  unsigned char out[2];
  int n = encode_instruction(instruction, out);
  bytes.insert(bytes.end(), out, out + n);
  return *this;
}

code &code::u8(int v) {
  bytes.push_back(static_cast<uint8_t>(v));
  return *this;
}

// Little-endian: 0x1234 is stored as 0x34 then 0x12.
code &code::u16(int v) {
  bytes.push_back(static_cast<uint8_t>(v));
  bytes.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

// Going through uint32_t keeps the shifts well defined for negatives; -1 becomes four 0xff bytes,
// low byte first.
code &code::i32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
  return *this;
}

// Stores the float's bit pattern unchanged, in the same byte order as i32.
code &code::f32(float v) {
  int32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return i32(bits);
}

code &code::num(int32_t v) { return op(F_NUMBER).i32(v); }
code &code::real(float v) { return op(F_REAL).f32(v); }
// The operand is the builder's string-table index, so the same text always yields the same index.
code &code::str(const char *text) { return op(F_STRING).u16(owner->string_index(text)); }

code &code::efun(int instruction, int num_arg) {
  op(instruction);
  // An argument-count byte follows only for instructions whose argument count can vary.
  if (instrs[instruction].min_arg != instrs[instruction].max_arg) u8(num_arg);
  return *this;
}

// The 16-bit operand is a placeholder; build() overwrites it with the called function's table
// index, found by name.
code &code::call(const char *function, int num_arg) {
  op(F_CALL_FUNCTION_BY_ADDRESS);
  calls.push_back({bytes.size(), function});
  return u16(0).u8(num_arg);
}

// Records the current offset in this body; when a name is repeated, build() uses the first one
// recorded.
code &code::label(const std::string &name) {
  labels.emplace_back(name, bytes.size());
  return *this;
}

// The two BBRANCH instructions store a distance back to the label, every other branch a distance
// forward; both are measured from the operand's own offset.
code &code::branch(int instruction, const std::string &target) {
  op(instruction);
  bool backward = instruction == F_BBRANCH_WHEN_ZERO || instruction == F_BBRANCH_WHEN_NON_ZERO;
  fixups.push_back({bytes.size(), target, backward ? fixup::backward : fixup::forward});
  return u16(0);
}

// A bare backward-distance operand, written without any instruction before it.
code &code::back16(const std::string &target) {
  fixups.push_back({bytes.size(), target, fixup::backward});
  return u16(0);
}

// build() turns this into the label's offset in the whole program's code, not in this body alone.
code &code::abs16(const std::string &target) {
  fixups.push_back({bytes.size(), target, fixup::absolute});
  return u16(0);
}

code &code::line(int n) {
  lines.emplace_back(n, bytes.size());
  return *this;
}

// Each case is a 4-byte key and then two bytes: the label's absolute address, or a literal 1 when
// the label is empty.
code &code::number_cases(std::vector<case_label> cases) {
  for (const auto &c : cases) {
    i32(c.key);
    if (c.label.empty())
      u16(1);
    else
      abs16(c.label);
  }
  return *this;
}

code &code::string_cases(std::vector<std::pair<std::string, std::string>> cases) {
  // Each label is keyed by its string-table index (-1 for the label 0), the entries
  // ordered by the address of the label's shared string.
  struct keyed_case {
    uintptr_t address;
    int32_t index;
    std::string target;
  };
  std::vector<keyed_case> keyed;
  for (const auto &[text, target] : cases) {
    // Keyed by address 0, so after sorting it comes ahead of every nonzero shared-string address.
    if (text == "<0>") { // the label 0
      keyed.push_back({0, -1, target});
      continue;
    }
    // string_index runs first so the shared string exists when findstring looks it up.
    int32_t index = owner->string_index(text.c_str());
    keyed.push_back({reinterpret_cast<uintptr_t>(findstring(text.c_str())), index, target});
  }
  // Entries are ordered by shared-string address, not by text or index.
  std::sort(keyed.begin(), keyed.end(),
            [](const keyed_case &a, const keyed_case &b) { return a.address < b.address; });
  for (const auto &k : keyed) {
    i32(k.index);
    abs16(k.target);
  }
  return *this;
}

// One 2-byte entry per consecutive key starting at lowest (0 for an empty target), and the lowest
// key itself is written after the table.
code &code::direct_cases(int32_t lowest, std::vector<std::string> targets) {
  for (const auto &t : targets) {
    if (t.empty())
      u16(0);
    else
      abs16(t);
  }
  return i32(lowest);
}

// An unknown name records a test failure and assembles as F_CONST0, so the rest of the text still
// assembles.
static int instruction_named(const std::string &name) {
  for (int n = 1; n <= MAX_INSTRS; n++)
    if (instrs[n].name && name == instrs[n].name) return n;
  ADD_FAILURE() << "no instruction " << name;
  return F_CONST0;
}

// Space-separated tokens: a quoted string (with \n and backslash escapes), a number (a float if it
// has a dot), or an instruction name with an optional :operand; e.g. "-3 lvalue:0" emits num(-3)
// and then F_PUSH_LOCAL_VARIABLE_LVALUE with operand byte 0.
code &code::rpn(const std::string &text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    if (text[i] == '"') {
      std::string s;
      for (i++; i < text.size() && text[i] != '"'; i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          i++;
          s += text[i] == 'n' ? '\n' : text[i];
        } else {
          s += text[i];
        }
      }
      // Steps over the closing quote; an unterminated string simply runs to the end of the text.
      i++;
      str(s.c_str());
      continue;
    }
    size_t end = text.find(' ', i);
    std::string token = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? text.size() : end;
    // A leading '-' counts as a number only when a digit follows, so a lone "-" is looked up as a
    // name.
    size_t digits = token[0] == '-' ? 1 : 0;
    if (digits < token.size() && isdigit(static_cast<unsigned char>(token[digits]))) {
      if (token.find('.') != std::string::npos)
        real(strtof(token.c_str(), nullptr));
      else
        num(static_cast<int32_t>(strtol(token.c_str(), nullptr, 10)));
      continue;
    }
    // name, or name:operand
    int operand = -1;
    // Only a last colon followed by nothing but digits splits off an operand; anything else stays
    // part of the name.
    size_t colon = token.rfind(':');
    if (colon != std::string::npos && colon + 1 < token.size() &&
        token.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      operand = atoi(token.c_str() + colon + 1);
      token.erase(colon);
    }
    // Shorthand: lvalue:n is the reference to local n.
    int n = token == "lvalue" ? F_PUSH_LOCAL_VARIABLE_LVALUE : instruction_named(token);
    // For efuns the operand is the argument count, defaulting to the minimum the instruction
    // accepts.
    if (n >= FIRST_EFUN) {
      efun(n, operand >= 0 ? operand : instrs[n].min_arg);
      continue;
    }
    op(n);
    // Aggregates take a 16-bit operand and the listed instructions an 8-bit one; any other
    // instruction given an operand is a test failure and the operand is not written.
    switch (n) {
    case F_AGGREGATE:
    case F_AGGREGATE_ASSOC:
      u16(operand);
      break;
    case F_LOCAL:
    case F_IDENTIFIER:
    case F_PUSH_IDENTIFIER_LVALUE:
    case F_PUSH_LOCAL_VARIABLE_LVALUE:
    case F_LOOP_INCR:
    case F_POP_BREAK:
    case F_SSCANF:
    case F_PARSE_COMMAND:
    case F_BYTE:
    case F_NBYTE:
      u8(operand);
      break;
    default:
      EXPECT_EQ(operand, -1) << token << " takes no operand here";
    }
  }
  return *this;
}

// ---- program_builder ----

program_builder::program_builder(const char *name) : name_(name) {}

// Drops the reference string_index took for each string; build() gives the program its own
// references, so a built program keeps its strings.
program_builder::~program_builder() {
  for (const std::string &text : strings_) free_string(findstring(text.c_str()));
}

// Each inherited function becomes an entry pointing at the inherit's index and its position there;
// the offsets record where its functions and variables start, e.g. (0, 0) for a first inherit.
program_builder &program_builder::inherit(program *prog) {
  int index = static_cast<int>(inherits_.size());
  inherits_.push_back(prog);
  inherit_offsets_.emplace_back(static_cast<int>(functions_.size()), static_cast<int>(variables_.size()));
  for (int i = 0; i < prog->num_functions; i++) {
    const ::function &f = prog->functions[i];
    functions_.push_back({f.name, f.num_arg, f.num_local, f.type, f.flags | FUNC_INHERITED, index, i, {}});
  }
  for (int i = 0; i < prog->num_variables; i++)
    variables_.emplace_back(prog->variable_names[i].name, prog->variable_names[i].type);
  return *this;
}

// The index counts inherited variables too, so it is the variable's slot in an object.
int program_builder::variable(const char *name, int type) {
  variables_.emplace_back(name, type);
  return static_cast<int>(variables_.size()) - 1;
}

int program_builder::index_of(const std::string &name) const {
  for (size_t i = 0; i < functions_.size(); i++)
    if (functions_[i].name == name) return static_cast<int>(i);
  return -1;
}

// A name already present (inherited, prototyped or defined) is replaced in place, keeping its
// index; the returned body lives in functions_, so finish writing it before adding another
// function.
code &program_builder::function(const char *name, int num_arg, int num_local, int type) {
  entry e{name, num_arg, num_local, type, 0, -1, 0, {}};
  e.body.owner = this;
  int at = index_of(name);
  if (at >= 0) { // overrides the inherited entry in place
    functions_[at] = e;
    functions_[at].body.owner = this;
    return functions_[at].body;
  }
  functions_.push_back(e);
  functions_.back().body.owner = this;
  return functions_.back().body;
}

// Prototypes get no code in build(); defining the same name later replaces the entry.
void program_builder::prototype(const char *name, int num_arg, int type) {
  functions_.push_back({name, num_arg, 0, type, FUNC_UNDEFINED | FUNC_PROTOTYPE, -1, 0, {}});
}

// The first use of a text adds it and takes a shared-string reference, which the destructor gives
// back.
int program_builder::string_index(const char *text) {
  for (size_t i = 0; i < strings_.size(); i++)
    if (strings_[i] == text) return static_cast<int>(i);
  strings_.emplace_back(text);
  make_shared_string(text); // the builder's reference: the address is a case key
  return static_cast<int>(strings_.size()) - 1;
}

program *program_builder::build() {
  // Code: the defined functions back to back.
  std::vector<size_t> base(functions_.size(), 0);
  std::vector<uint8_t> all;
  std::vector<std::pair<size_t, int>> line_marks; // offset, line
  for (size_t i = 0; i < functions_.size(); i++) {
    entry &e = functions_[i];
    // Inherited and undefined entries contribute no code; their base stays 0.
    if (e.inherit_index >= 0 || (e.flags & FUNC_UNDEFINED)) continue;
    base[i] = all.size();
    code &c = e.body;
    // Example: a forward branch whose operand sits at offset 5 to a label at 12 stores 7; an
    // absolute fixup in a body placed at 40 stores 52.
    for (const auto &f : c.fixups) {
      auto l = std::find_if(c.labels.begin(), c.labels.end(), [&](auto &p) { return p.first == f.label; });
      EXPECT_NE(l, c.labels.end()) << "no label " << f.label << " in " << e.name;
      if (l == c.labels.end()) continue;
      size_t target = l->second;
      size_t v = f.kind == code::fixup::forward    ? target - f.at
                 : f.kind == code::fixup::backward ? f.at - target
                                                   : base[i] + target;
      c.bytes[f.at] = static_cast<uint8_t>(v);
      c.bytes[f.at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // A name with no entry fails the test and is stored as index -1, truncated to 16 bits.
    for (const auto &call : c.calls) {
      int index = index_of(call.function);
      EXPECT_GE(index, 0) << "no function " << call.function;
      c.bytes[call.at] = static_cast<uint8_t>(index);
      c.bytes[call.at + 1] = static_cast<uint8_t>(index >> 8);
    }
    // Line marks are moved from body offsets to offsets in the whole code.
    for (const auto &[n, at] : c.lines) line_marks.emplace_back(base[i] + at, n);
    all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  }

  program *p = allocate_program_block(static_cast<int>(all.size()), static_cast<int>(functions_.size()),
                                      static_cast<int>(strings_.size()), static_cast<int>(variables_.size()),
                                      static_cast<int>(inherits_.size()));
  p->name = string_copy(name_.c_str());
  p->id_number = get_id_number();
  if (!all.empty()) memcpy(p->program, all.data(), all.size());
  for (size_t i = 0; i < functions_.size(); i++) {
    const entry &e = functions_[i];
    ::function &f = p->functions[i];
    f.name = make_shared_string(e.name.c_str());
    f.type = static_cast<uint16_t>(e.type);
    f.num_arg = static_cast<uint8_t>(e.num_arg);
    f.num_local = static_cast<uint8_t>(e.num_local);
    f.flags = static_cast<uint8_t>(e.flags);
    // For inherited entries, offset holds the inherit index and inherited_index the position in
    // that program.
    if (e.inherit_index >= 0) {
      f.offset = static_cast<uint16_t>(e.inherit_index);
      f.inherited_index = static_cast<uint16_t>(e.inherited_index);
    } else {
      f.offset = static_cast<uint16_t>(base[i]);
    }
    add_function(p->functions, &p->function_root, static_cast<int>(i));
    if (e.name == "heart_beat") p->heart_beat = static_cast<int32_t>(i);
  }
  // The program takes its own reference to each string, separate from the builder's.
  for (size_t i = 0; i < strings_.size(); i++) p->strings[i] = ref_string(findstring(strings_[i].c_str()));
  for (size_t i = 0; i < variables_.size(); i++) {
    p->variable_names[i].name = make_shared_string(variables_[i].first.c_str());
    p->variable_names[i].type = static_cast<uint16_t>(variables_[i].second);
  }
  for (size_t i = 0; i < inherits_.size(); i++) {
    p->inherit[i] = {inherits_[i], static_cast<uint16_t>(inherit_offsets_[i].first),
                     static_cast<uint16_t>(inherit_offsets_[i].second)};
    // Each inherited program gains a reference, which release_program drops again.
    inherits_[i]->ref++;
  }
  if (!line_marks.empty()) {
    std::sort(line_marks.begin(), line_marks.end());
    int last = 0;
    for (const auto &m : line_marks) last = std::max(last, m.second);
    auto *table = static_cast<uint16_t *>(xalloc(sizeof(uint16_t) * (last + 1)));
    table[0] = static_cast<uint16_t>(last + 1);
    for (int n = 1; n <= last; n++) {
      size_t end = all.size();
      for (const auto &m : line_marks)
        if (m.second > n) {
          end = m.first;
          break;
        }
      table[n] = static_cast<uint16_t>(end);
    }
    p->line_numbers = table;
  }
  // This first reference is what a test releases through release_program.
  reference_prog(p, "test"); // the first reference makes it runnable, as a compiled one
  return p;
}

// At zero references, inherited programs are released recursively before the block is freed.
void release_program(program *prog) {
  if (--prog->ref > 0) return;
  for (int i = 0; i < prog->num_inherited; i++) release_program(prog->inherit[i].prog);
  free_program_block(prog, true);
}

// The object takes a program reference and starts with every variable set to 0.
object *make_test_object(program *prog, const char *name) {
  int n = prog->num_variables;
  object *ob = get_empty_object(n);
  ob->prog = prog;
  prog->ref++;
  ob->name = string_copy(name);
  for (int i = 0; i < n; i++) ob->variables[i] = const0;
  return ob;
}

// Shadow links are cut on both sides first, and variables freed and zeroed before free_object.
void destroy_test_object(object *ob) {
  if (ob->shadowing) ob->shadowing->shadowed = nullptr;
  if (ob->shadowed) ob->shadowed->shadowing = nullptr;
  ob->shadowing = ob->shadowed = nullptr;
  ob->flags |= O_DESTRUCTED;
  for (int i = 0; i < ob->prog->num_variables; i++) {
    free_svalue(&ob->variables[i]);
    ob->variables[i] = const0;
  }
  free_object(ob, "destroy_test_object"); // releases the object's program reference too
}

// Works on the object at the top of the value stack: marks it destructed, removes its stack
// references, then replaces it with 1.
void test_destruct(int, int) {
  object *ob = sp->u.ob;
  ob->flags |= O_DESTRUCTED;
  remove_object_from_stack(ob);
  pop_stack();
  push_number(1);
}

// ---- describe ----

std::string describe_value(const svalue *v) {
  switch (v->type) {
  case T_NUMBER:
    // Undefined and null are checked before the plain number, so they print as words.
    if (undefinedp(v)) return "undefined";
    if (nullp(v)) return "null";
    return std::to_string(v->u.number);
  case T_FLOAT: {
    char buf[64];
    // Example: 1.5 prints as "1.5f".
    snprintf(buf, sizeof buf, "%gf", static_cast<double>(v->u.real));
    return buf;
  }
  case T_STRING:
    return std::string("\"") + v->u.string + "\"";
  case T_ARRAY: {
    if (v->u.vec->size == 0) return "({ })";
    std::string s = "({ ";
    for (uint32_t i = 0; i < v->u.vec->size; i++) s += (i ? ", " : "") + describe_value(&v->u.vec->item[i]);
    return s + " })";
  }
  case T_MAPPING: {
    std::vector<std::string> pairs;
    mapTraverse(
        v->u.map,
        [](mapping *, mapping_node *n, void *out) {
          static_cast<std::vector<std::string> *>(out)->push_back(describe_value(&n->values[0]) + ":" +
                                                                   describe_value(&n->values[1]));
          return 0;
        },
        &pairs);
    if (pairs.empty()) return "([ ])";
    // Pairs are sorted so the text does not depend on the mapping's traversal order.
    std::sort(pairs.begin(), pairs.end());
    std::string s = "([ ";
    for (size_t i = 0; i < pairs.size(); i++) s += (i ? ", " : "") + pairs[i];
    return s + " ])";
  }
  case T_OBJECT:
    return std::string("OBJ(") + v->u.ob->name + ")";
  case T_FUNCTION:
    return "(: " + describe_value(&v->u.fp->obj) + ", " + describe_value(&v->u.fp->fun) + " :)";
  case T_BUFFER: {
    std::string s = "<buffer";
    for (uint32_t i = 0; i < v->u.buf->size; i++) {
      s += ' ';
      s += std::to_string(v->u.buf->item[i]);
    }
    return s + ">";
  }
  default:
    return "?";
  }
}

// ---- machine_test ----

void machine_test::SetUp() {
  init_test_driver();
  init_num_args();
  copy_config_settings();
  new_evaluation_budget();
  ASSERT_TRUE(getcwd(old_dir, sizeof old_dir));
  ASSERT_TRUE(mkdtemp(dir));
  ASSERT_EQ(chdir(dir), 0);
  mkdir("log", 0700);
  // The log's path and the streams' first read of text are set up once per run; do that
  // before counting.
  debug_message("%s", "warm-up\n");
  debug_log();
  clear_debug_log();
  clear_function_cache();
  // Baselines that TearDown compares: live allocations and distinct shared strings.
  allocs_before = malloc_stats.allocs - malloc_stats.frees;
  strings_before = str_stats.num_distinct;
}

void machine_test::TearDown() {
  // Checked before anything is freed; objects go before programs because each object holds a
  // program reference.
  expect_idle();
  for (object *ob : objects) destroy_test_object(ob);
  objects.clear();
  for (program *p : programs) release_program(p);
  programs.clear();
  free_svalue(&apply_ret_value);
  apply_ret_value = const0;
  free_svalue(&catch_value);
  catch_value = const1;
  reset_machine();
  clear_function_cache();
  current_object = previous_ob = command_giver = current_interactive = nullptr;
  current_prog = nullptr;
  // Swapping with empty containers frees their storage too, not just their contents, before the
  // counts are compared.
  std::vector<object *>().swap(objects);
  std::string().swap(printed);
  std::vector<program *>().swap(programs);
  // Allocations are compared only when count_allocations is set; shared strings always are.
  if (count_allocations) {
    EXPECT_EQ(malloc_stats.allocs - malloc_stats.frees, allocs_before) << "allocations not given back";
  }
  EXPECT_EQ(str_stats.num_distinct, strings_before) << "shared strings not given back";
  unlink("log/debug.log");
  rmdir("log");
  EXPECT_EQ(chdir(old_dir), 0);
  rmdir(dir);
}

// The program and object are kept so TearDown releases them.
object *machine_test::load(program_builder &b, const char *name) {
  program *p = b.build();
  programs.push_back(p);
  object *ob = make_test_object(p, name);
  objects.push_back(ob);
  return ob;
}

// Arguments are pushed before the recovery point, which is given their count; a missing function
// gives "no function", an error gives error_text without its first character.
std::string machine_test::run(object *ob, const char *fun, std::vector<svalue> args) {
  new_evaluation_budget();
  for (const svalue &a : args) push_svalue(&a);
  error_recovery_point point(static_cast<int>(args.size()));
  try {
    svalue *result = apply(fun, ob, static_cast<int>(args.size()));
    std::string text = result ? describe_value(result) : "no function";
    free_svalue(&apply_ret_value);
    apply_ret_value = const0;
    return text;
  } catch (const vesk_error &) {
    point.recover();
    return std::string("error: ") + (error_text + 1);
  }
}

// Whatever the run writes to stdout is kept in printed.
std::string machine_test::run_quietly(object *ob, const char *fun, std::vector<svalue> args) {
  testing::internal::CaptureStdout();
  std::string result = run(ob, fun, std::move(args));
  printed = testing::internal::GetCapturedStdout();
  return result;
}

// Builds a one-function program "f" taking the arguments, with the given locals, from the RPN text
// followed by a return.
std::string machine_test::eval(const std::string &text, int locals, std::vector<svalue> args) {
  program_builder b("eval.c");
  b.function("f", static_cast<int>(args.size()), locals).rpn(text).op(F_RETURN);
  std::string result = run(load(b, "eval"), "f", args);
  expect_idle();
  return result;
}

std::string machine_test::debug_log() const {
  std::ifstream in("log/debug.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates the log to empty.
void machine_test::clear_debug_log() { fclose(fopen("log/debug.log", "w")); }

// Every interpreter stack must be back at its base, with no error context left.
void machine_test::expect_idle() const {
  EXPECT_EQ(sp, value_stack_area) << "values left on the stack";
  EXPECT_EQ(csp, control_stack_area) << "frames left on the control stack";
  EXPECT_EQ(break_sp, break_stack_area);
  EXPECT_EQ(error_context_stack, nullptr);
  EXPECT_EQ(error_recovery_context_exists, 0);
}
