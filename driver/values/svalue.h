// The tagged value of the language and the operations that create, copy and release it.
//
// An svalue is 16 bytes: a 16-bit type tag (one bit per tag, so that argument-type masks
// are unions of tags), a 16-bit subtype that qualifies strings and numbers, and a union
// payload. Numbers are 32-bit two's complement and floats single precision whatever the
// host. A value that holds a reference owns exactly one count of what it points to.
#pragma once

#include <cstddef>
#include <cstdint>

struct array;
struct mapping;
struct buffer;
struct object;
struct funp;
struct userid;
struct svalue;

// Type tags.
enum : uint16_t {
  T_INVALID = 0,
  T_LVALUE = 0x1,
  T_NUMBER = 0x2,
  T_STRING = 0x4,
  T_ARRAY = 0x8,
  T_OBJECT = 0x10,
  T_MAPPING = 0x20,
  T_FUNCTION = 0x40,
  T_FLOAT = 0x80,
  T_BUFFER = 0x100,
  T_LVALUE_BYTE = 0x200,
  T_ANY = 0x1fe,
};

// String subtypes: who owns the text.
enum : uint16_t { STRING_MALLOC = 0, STRING_CONSTANT = 1, STRING_SHARED = 2 };

// Number subtypes (the number itself is 0 whenever one of them is set).
enum : uint16_t { T_UNDEFINED = 4, T_NULLVALUE = 8, T_ERROR = 0x20 };

union svalue_u {
  int32_t number;
  float real;
  char *string;
  array *vec;
  mapping *map;
  buffer *buf;
  object *ob;
  funp *fp;
  svalue *lvalue;
  unsigned char *lvalue_byte;
};

struct svalue {
  uint16_t type;
  uint16_t subtype;
  svalue_u u;
};
static_assert(sizeof(svalue) == 16);

// A value is two machine words, the tags (with the padding after them) and the payload,
// and the hot paths write and copy it as such: a copy made of two word loads can take
// both words straight from the two word stores that just wrote them, where a wider or a
// narrower access would wait for those stores to reach the cache.
inline void copy_svalue(svalue *to, const svalue *from) {
  uint64_t tags, payload;
  __builtin_memcpy(&tags, from, 8);
  __builtin_memcpy(&payload, &from->u, 8);
  __asm__("" : "+r"(tags), "+r"(payload)); // two word moves, not merged into one wide one
  __builtin_memcpy(to, &tags, 8);
  __builtin_memcpy(&to->u, &payload, 8);
}
// Writes a number (subtype 0) as two words.
inline void put_number_value(svalue *v, int32_t n) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__); // the tags word starts with the type
  uint64_t tags = T_NUMBER, payload = static_cast<uint32_t>(n);
  __builtin_memcpy(v, &tags, 8);
  __builtin_memcpy(&v->u, &payload, 8);
}

// What a T_FUNCTION value points to.
struct funp {
  uint32_t ref;
  svalue obj;    // normally the object
  svalue fun;    // normally the function's name
  userid *owner; // effective uid (else uid) of the maker, or none
};

extern svalue const0, const1, const0u, const0n;
void init_constants();

inline bool undefinedp(const svalue *v) {
  return v->type == T_NUMBER && v->subtype == T_UNDEFINED && v->u.number == 0;
}
inline bool nullp(const svalue *v) {
  return v->type == T_NUMBER && v->subtype == T_NULLVALUE && v->u.number == 0;
}
inline bool errorp(const svalue *v) { return v->type == T_NUMBER && v->subtype == T_ERROR; }

// Release and copy.
void free_svalue(svalue *v);
void free_string_svalue(svalue *v);
void free_some_svalues(svalue *block, int n);
void assign_svalue_no_free(svalue *to, const svalue *from);
void assign_svalue(svalue *to, const svalue *from);
void copy_some_svalues(svalue *to, const svalue *from, int n);
// Turns a string value into a shared one (a no-op when it is one): a value shared in
// place gives each later copy a reference instead of a new text.
void make_shared_in_place(svalue *v);
// A string value holding a counted private copy of n characters of text.
svalue private_string_value(const char *text, size_t n);
void check_for_destr(array *v);

// Function value records.
funp *make_funp(const svalue *obj, const svalue *fun, userid *owner);
void free_funp(funp *f);

// Releases the contents of an array, mapping or function value whose count has just
// reached zero, and frees its record (free_vector, free_mapping and free_funp call it).
// Nesting of any depth releases without nesting C calls: see svalue.cc.
void release_container(svalue container);

// Pushes onto the value stack (which the evaluation machine owns). A push onto a full
// stack raises "stack overflow\n" instead of writing past it.
void push_number(int32_t n);
void push_real(double r);
void push_undefined();
void push_null();
void push_string(const char *text, int subtype);
void push_malloced_string(char *text); // a counted private text (mstring.h)
void push_constant_string(const char *text);
void push_object(object *ob);
void push_vector(array *v);
void push_mapping(mapping *m);
void push_buffer(buffer *b);
void push_svalue(const svalue *v);
void pop_stack();
void pop_n_elems(int n);
void transfer_push_some_svalues(svalue *from, int n);

const char *type_name(int type);

// While set, objects print as their names alone, without asking the master's object_name
// (the trace back sets it when the stacks have no room left for that call).
extern int print_object_names_plain;

// Appends the printed form of v to the heap text *buf (capacity *size, grown as needed),
// until the text holds `limit` characters: a longer form is cut there, and the walk over
// the value stops at that point. Whatever prints values of the world's programs passes a
// limit: a few references to long strings print as gigabytes.
void svalue_to_string(const svalue *v, char **buf, int *size, int indent, int trailing,
                      int no_indent, size_t limit = SIZE_MAX);
