// Command parsing and the text services beside it.
//
// A parse call walks the pattern's elements over the command's words. Literal and
// optional words, numbers and single words are read from the words alone; %i, %l and %o
// recognise objects by the lists each object gives (ids, plural ids, adjectives), asked
// the first time the object is examined and kept for the rest of the call, together with
// the master's own lists, which are asked once at the start of every call.
//
// Two choices of this matcher:
// - An object that gives ids but no plural ids has plurals made from its ids. In an id of
//   several words, the word before each "of" is made plural ("pair of shoes" → "pairs of
//   shoes"); an id without "of" has its last word made plural ("red ball" → "red balls").
// - An empty word (doubled blanks in a command make them) is never a number, neither
//   for %d nor for the count that %i reads.
#include "text/parse.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/instrs.h"
#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_main.h"
#include "interpreter/efuns_objects.h"
#include "interpreter/eoperators.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"
#include "world/otable.h"
#include "world/uid.h"

namespace {

// ---- Text helpers ----

char *heap_text(const std::string &text) { return private_string_value(text.data(), text.size()).u.string; }

// Appends as much of `text` as the maximum string length leaves room for.
void append_capped(std::string &out, const char *text, size_t length) {
  size_t limit = string_length_limit();
  if (out.size() < limit) out.append(text, std::min(length, limit - out.size()));
}
void append_capped(std::string &out, const std::string &text) {
  append_capped(out, text.data(), text.size());
}

// The pieces of `text` between `delimiter`s, by the rules of explode: delimiters at the
// start are skipped and an empty last piece is dropped.
std::vector<std::string> split_text(const char *text, char delimiter) {
  std::vector<std::string> pieces;
  while (*text == delimiter) text++;
  size_t count = 1;
  for (const char *p = text; *p; p++) count += *p == delimiter;
  pieces.reserve(count);
  while (*text) {
    const char *end = strchr(text, delimiter);
    if (!end) end = text + strlen(text);
    pieces.emplace_back(text, end);
    text = *end ? end + 1 : end;
  }
  return pieces;
}

// An array counted by this frame, released however the frame is left.
struct array_hold {
  array *v = nullptr;
  ~array_hold() {
    if (v) free_vector(v);
  }
};

// A word of the command or an element of the pattern.
struct piece {
  const char *text; // NUL-terminated
  uint32_t length;
};

// ---- Plurals ----

const struct {
  const char *singular, *plural;
} irregular_plurals[] = {
    {"corpse", "corpses"}, {"tooth", "teeth"},      {"foot", "feet"},   {"man", "men"},
    {"woman", "women"},    {"child", "children"},   {"sheep", "sheep"}, {"goose", "geese"},
    {"mouse", "mice"},     {"deer", "deer"},        {"moose", "moose"},
};

std::string plural_word(const std::string &word) {
  size_t n = word.size();
  if (n < 3 || n > 91) return word;
  char last = word[n - 1], before = word[n - 2], third = n >= 4 ? word[n - 3] : '\0';
  if (last == 'e' && before == 'f') return word.substr(0, n - 2) + "ves";
  if (last == 'f') return word.substr(0, n - 1) + "ves";
  if (last == 'h' && (before == 's' || before == 'c')) return word + "es";
  if (last == 's' || last == 'x') return word + "es";
  if (last == 'y' && (!strchr("aeiou", before) || (before == 'u' && third == 'q')))
    return word.substr(0, n - 1) + "ies";
  for (const auto &irregular : irregular_plurals)
    if (word == irregular.singular) return irregular.plural;
  return word + "s";
}

std::string plural_phrase(const char *phrase) {
  if (!strchr(phrase, ' ')) return plural_word(phrase);
  std::vector<std::string> words = split_text(phrase, ' ');
  bool has_of = std::find(words.begin(), words.end(), "of") != words.end();
  bool changed = false;
  for (size_t i = 0; i < words.size(); i++) {
    bool before_of = i + 1 < words.size() && words[i + 1] == "of";
    if (!before_of && (has_of || i + 1 != words.size())) continue;
    std::string plural = plural_word(words[i]);
    changed |= plural != words[i];
    words[i] = plural;
  }
  if (!changed) return phrase;
  std::string joined;
  for (size_t i = 0; i < words.size(); i++) joined += (i ? " " : "") + words[i];
  return joined;
}

// ---- Numbers ----

const char *const cardinals[20] = {"",         "one",     "two",       "three",    "four",
                                   "five",     "six",     "seven",     "eight",    "nine",
                                   "ten",      "eleven",  "twelve",    "thirteen", "fourteen",
                                   "fifteen",  "sixteen", "seventeen", "eighteen", "nineteen"};
const char *const ordinals[20] = {"",           "first",      "second",      "third",
                                  "fourth",     "fifth",      "sixth",       "seventh",
                                  "eighth",     "nineth",     "tenth",       "eleventh",
                                  "twelfth",    "thirteenth", "fourteenth",  "fifteenth",
                                  "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};
const char *const tens[10] = {"",      "",      "twenty",  "thirty", "forty",
                              "fifty", "sixty", "seventy", "eighty", "ninety"};
const char *const ordinal_tens[10] = {"",          "",          "twentieth", "thirtieth",
                                      "fortieth",  "fiftieth",  "sixtieth",  "seventieth",
                                      "eightieth", "ninetieth"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_word(const char *word, const char *entry) {
  return word[0] == entry[0] && strcmp(word, entry) == 0;
}

// The value of a cardinal ("one" to "nineteen", "twenty", "twentyone" and so on to
// "ninetynine") or, negated, of an ordinal ("first" to "nineteenth", "twentieth",
// "twentyfirst" and so on); 0 for any other word. No word is two of them.
int32_t number_word(const char *word) {
  for (int n = 1; n < 20; n++) {
    if (is_word(word, cardinals[n])) return n;
    if (is_word(word, ordinals[n])) return -n;
  }
  for (int t = 2; t < 10; t++) {
    if (is_word(word, ordinal_tens[t])) return -10 * t;
    size_t length = strlen(tens[t]);
    if (word[0] != tens[t][0] || strncmp(word, tens[t], length) != 0) continue;
    const char *units = word + length;
    if (!*units) return 10 * t;
    for (int u = 1; u < 10; u++) {
      if (is_word(units, cardinals[u])) return 10 * t + u;
      if (is_word(units, ordinals[u])) return -(10 * t + u);
    }
    return 0;
  }
  return 0;
}

// A word that starts with digits is read by them alone: a negative number, or one beyond
// the largest number, is no number. Otherwise the all-word reads as 0, a cardinal word
// as itself and an ordinal as its negative.
bool read_number(const piece &w, const char *all_word, int32_t *number) {
  if (!w.length) return false;
  const char *word = w.text, *p = word;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (is_digit(*p)) {
    int64_t value = 0;
    for (; is_digit(*p); p++) {
      value = value * 10 + (*p - '0');
      if (value > INT32_MAX) return false;
    }
    if (negative && value) return false;
    *number = static_cast<int32_t>(value);
    return true;
  }
  if (all_word && strcmp(word, all_word) == 0) {
    *number = 0;
    return true;
  }
  *number = number_word(word);
  return *number != 0;
}

// ---- The state of one call ----

// Room for n items that stays in the call's frame when n is small, as it is for nearly
// every command: a parse then allocates nothing of its own beyond its object list and its
// results. T is a plain record; the items are not initialised.
template <typename T, size_t N> struct frame_buffer {
  T inline_items[N];
  std::vector<T> heap;
  T *items = inline_items;

  T *reserve(size_t n) {
    if (n > N) {
      heap.resize(n);
      items = heap.data();
    }
    return items;
  }
};

// A text split at blanks by the rules of explode: blanks at the start are skipped, an
// empty last piece is dropped, and doubled blanks make empty pieces between. The pieces
// lie NUL-terminated in a copy of the text.
struct piece_list {
  frame_buffer<char, 128> text;
  frame_buffer<piece, 16> pieces;
  int count = 0;

  void split(const char *source) {
    while (*source == ' ') source++;
    size_t length = strlen(source), most = 1;
    for (const char *p = source; *p; p++) most += *p == ' ';
    char *p = static_cast<char *>(memcpy(text.reserve(length + 1), source, length + 1));
    piece *out = pieces.reserve(most);
    while (*p) {
      char *end = p;
      while (*end && *end != ' ') end++;
      out[count++] = {p, static_cast<uint32_t>(end - p)};
      if (!*end) break;
      *end = '\0';
      p = end + 1;
    }
  }
  const piece &operator[](int i) const { return pieces.items[i]; }
};

// What one entry of the object list gives, asked the first time the entry is examined;
// a list is null when the object gave no array.
struct object_lists {
  bool asked;
  bool taken; // by the %i being matched
  array *ids, *plurals, *adjectives;
  // The bits of the heads (see head_bit) of every string of the three lists: a word whose
  // bit is clear begins none of them. Every bit is set for a list held elsewhere as well
  // (whoever holds it may change it while the call runs) and for a string that starts
  // with a blank.
  uint64_t heads;
};

// Everything one parse holds. It lives in the call's frame: a nested parse (from a list
// function) has its own, and an error unwinding through the call releases it all.
struct parse_state {
  piece_list words;    // the command split at blanks
  piece_list elements; // the pattern split at blanks
  // The object list: a private copy of the caller's array (list functions may change
  // that one), or a deep inventory. It holds a reference to every object in it.
  array *objects = nullptr;
  frame_buffer<object_lists, 32> lists; // one per entry of objects, num_lists of them made
  int num_lists = 0;
  array *master_ids = nullptr, *master_plurals = nullptr, *master_adjectives = nullptr,
        *master_prepositions = nullptr;
  char *all_word = nullptr;
  svalue *slots = nullptr; // result k goes to slots[count - 1 - k]
  int count = 0;
  int word = 0, element = 0, next_result = 0;
  svalue value{}; // what the element matched last produced, until it is stored (T_INVALID: nothing)

  parse_state() = default;
  parse_state(const parse_state &) = delete;
  parse_state &operator=(const parse_state &) = delete;
  ~parse_state() {
    for (array *v : {objects, master_ids, master_plurals, master_adjectives, master_prepositions})
      if (v) free_vector(v);
    for (int i = 0; i < num_lists; i++)
      for (array *v : {lists.items[i].ids, lists.items[i].plurals, lists.items[i].adjectives})
        if (v) free_vector(v);
    if (all_word) xfree(all_word);
    free_svalue(&value);
  }

  int num_words() const { return words.count; }
  int num_objects() const { return static_cast<int>(objects->size); }
};

// The array a list function gave, with a reference of its own; null for anything else.
array *kept_array(const svalue *v) {
  if (!v || v->type != T_ARRAY) return nullptr;
  v->u.vec->ref++;
  return v->u.vec;
}

// The names of the list functions as shared strings, held for good: the function cache
// knows a name given by the address of its shared string at once, as it knows the names
// that compiled code calls.
struct list_function_names {
  const char *plural_ids = make_shared_string("parse_command_plural_id_list");
  const char *ids = make_shared_string("parse_command_id_list");
  const char *adjectives = make_shared_string("parse_command_adjectiv_id_list");
  const char *prepositions = make_shared_string("parse_command_prepos_list");
  const char *all_word = make_shared_string("parse_command_all_word");
};

const list_function_names &list_functions() {
  static const list_function_names names;
  return names;
}

void ask_master(parse_state &st) {
  const list_function_names &f = list_functions();
  st.master_ids = kept_array(apply_master_ob(f.ids, 0));
  st.master_plurals = kept_array(apply_master_ob(f.plural_ids, 0));
  st.master_adjectives = kept_array(apply_master_ob(f.adjectives, 0));
  st.master_prepositions = kept_array(apply_master_ob(f.prepositions, 0));
  const svalue *all = apply_master_ob(f.all_word, 0);
  if (all && all->type == T_STRING) st.all_word = string_copy(all->u.string);
}

// A text's head, its first three characters with a blank or the end and all after it
// read as 0, picks one of 64 bits. A string that begins with a word (and then a blank or
// its end) has the word's bit; the characters are read without a loop or a branch on
// each, since most strings are looked at only here.
uint64_t head_bit(const char *text) {
  unsigned c0 = static_cast<unsigned char>(text[0]);
  unsigned c1 = c0 && c0 != ' ' ? static_cast<unsigned char>(text[1]) : 0;
  c1 = c1 == ' ' ? 0 : c1;
  unsigned c2 = c1 ? static_cast<unsigned char>(text[2]) : 0;
  c2 = c2 == ' ' ? 0 : c2;
  return uint64_t{1} << ((c0 * 7 + c1 * 3 + c2) % 64);
}

// The bits of the heads of the strings of `list` (see object_lists).
uint64_t heads_of(const array *list) {
  if (!list) return 0;
  if (list->ref > 1) return ~uint64_t{0};
  uint64_t heads = 0;
  for (const svalue *e = list->item, *end = e + list->size; e < end; e++)
    if (e->type == T_STRING) heads |= e->u.string[0] == ' ' ? ~uint64_t{0} : head_bit(e->u.string);
  return heads;
}

// The array a list function of entry i gives, taken over from the value stack; null
// when it gives anything else.
array *ask_object(const parse_state &st, const char *fun, int i) {
  const svalue *v = &st.objects->item[i];
  if (v->type != T_OBJECT || !is_live(v->u.ob) || !apply_low(fun, v->u.ob, 0)) return nullptr;
  svalue result = *sp--;
  if (result.type == T_ARRAY) return result.u.vec;
  free_svalue(&result);
  return nullptr;
}

array *plurals_of_ids(const array *ids) {
  array *plurals = allocate_array(static_cast<int>(ids->size));
  for (uint32_t i = 0; i < ids->size; i++)
    if (ids->item[i].type == T_STRING) {
      std::string plural = plural_phrase(ids->item[i].u.string);
      plurals->item[i] = private_string_value(plural.data(), plural.size());
    }
  return plurals;
}

// Asks entry i (an object) for its lists.
void ask_lists(parse_state &st, int i) {
  object_lists &l = st.lists.items[i];
  l.asked = true;
  const list_function_names &f = list_functions();
  l.plurals = ask_object(st, f.plural_ids, i);
  l.ids = ask_object(st, f.ids, i);
  l.adjectives = ask_object(st, f.adjectives, i);
  if (l.ids && !l.plurals) l.plurals = plurals_of_ids(l.ids);
  l.heads = heads_of(l.ids) | heads_of(l.plurals) | heads_of(l.adjectives);
}

// The lists of entry i (an object), asked now when this call has not asked them yet.
const object_lists &lists_of(parse_state &st, int i) {
  if (!st.lists.items[i].asked) ask_lists(st, i);
  return st.lists.items[i];
}

// ---- Names and adjectives ----
//
// Names and adjectives are compared with the words in place, character by character: they
// are short, and most differ from the word in their first character.

// The rest of `entry` after the word w at its start; null when it does not start with w.
const char *after_word(const char *entry, const piece &w) {
  for (uint32_t i = 0; i < w.length; i++)
    if (entry[i] != w.text[i]) return nullptr;
  return entry + w.length;
}

// How many words `phrase` covers when it stands in the command from word `at`: split at
// blanks as the command is, its parts equal as many consecutive words there. 0 when it
// does not stand there (a phrase of blanks alone stands nowhere).
int phrase_at(const parse_state &st, const char *phrase, int at) {
  if (*phrase == ' ') {
    while (*phrase == ' ') phrase++;
    if (!*phrase) return 0;
  }
  for (int k = 0;;) {
    if (at + k >= st.num_words()) return 0;
    const char *rest = after_word(phrase, st.words[at + k]);
    if (!rest) return 0;
    k++;
    if (!*rest) return k;
    if (*rest != ' ') return 0;
    phrase = rest + 1;
    if (!*phrase) return k;
  }
}

// The first word from `from` to `to` where `phrase` stands, with the number of words it
// covers in *length; -1 when it stands at none of them.
int find_phrase(const parse_state &st, const char *phrase, int from, int to, int *length) {
  const char *first = phrase; // words that do not begin with its first letter are passed by
  while (*first == ' ') first++;
  to = std::min(to, st.num_words() - 1);
  for (int at = from; at <= to; at++)
    if (st.words[at].text[0] == *first && (*length = phrase_at(st, phrase, at))) return at;
  return -1;
}

// Whether words from..from+length-1, joined with single blanks, are an entry of `list`.
bool run_in_list(const parse_state &st, const array *list, int from, int length) {
  if (!list) return false;
  for (uint32_t i = 0; i < list->size; i++) {
    if (list->item[i].type != T_STRING) continue;
    const char *entry = list->item[i].u.string;
    int k = 0;
    for (; k < length; k++) {
      if (k && *entry++ != ' ') break;
      entry = after_word(entry, st.words[from + k]);
      if (!entry) break;
    }
    if (k == length && !*entry) return true;
  }
  return false;
}

// Whether an entry of `list` begins with the word w.
bool begins_entry(const array *list, const piece &w) {
  if (!list) return false;
  for (uint32_t i = 0; i < list->size; i++) {
    if (list->item[i].type != T_STRING) continue;
    const char *entry = list->item[i].u.string;
    if (w.length && entry[0] != w.text[0]) continue;
    const char *rest = after_word(entry, w);
    if (rest && (*rest == ' ' || !*rest)) return true;
  }
  return false;
}

bool is_adjective(const parse_state &st, const object_lists &l, int from, int length) {
  return run_in_list(st, l.adjectives, from, length) ||
         run_in_list(st, st.master_adjectives, from, length);
}

// Whether the words from..to-1 describe the object: each word an adjective, or (two or
// more words) a cover by adjective phrases, the longest first from left to right.
bool are_adjectives(const parse_state &st, const object_lists &l, int from, int to) {
  bool each = true;
  for (int i = from; i < to && each; i++) each = is_adjective(st, l, i, 1);
  if (each) return true;
  if (to - from < 2) return false;
  for (int at = from; at < to;) {
    int length = to - at;
    while (length > 0 && !is_adjective(st, l, at, length)) length--;
    if (!length) return false;
    at += length;
  }
  return true;
}

// The first name of `list` that stands in the command from word w on (at w alone when
// `to` is w, else at any word up to `to`), preceded by nothing or by adjectives of the
// object. Only the first place where a name stands counts. *last gets the index of the
// name's last word.
bool find_name(const parse_state &st, const object_lists &l, const array *list, int w, int to,
               int *last) {
  if (!list) return false;
  char first = st.words[w].text[0];
  for (const svalue *e = list->item, *end = e + list->size; e < end; e++) {
    if (e->type != T_STRING) continue;
    const char *name = e->u.string;
    if (to == w && name[0] != first && name[0] != ' ') continue; // most names end here
    int length, at = find_phrase(st, name, w, to, &length);
    if (at < 0 || (at > w && !are_adjectives(st, l, w, at))) continue;
    *last = at + length - 1;
    return true;
  }
  return false;
}

// Whether an entry of `list` (blanks at its start passed by) begins with the word w as a
// whole, as every name that stands at w and every run of adjectives from w does.
bool begins_with_word(const array *list, const piece &w) {
  if (!list) return false;
  for (const svalue *e = list->item, *end = e + list->size; e < end; e++) {
    if (e->type != T_STRING) continue;
    const char *entry = e->u.string;
    if (*entry != w.text[0]) {
      if (*entry != ' ') continue;
      while (*entry == ' ') entry++;
    }
    const char *rest = after_word(entry, w);
    if (rest && (*rest == ' ' || !*rest)) return true;
  }
  return false;
}

// Whether entry i names itself from word w: a name of the master's or its own, only
// plural ones once *plural is set (a match through a plural list sets it).
bool match_name(parse_state &st, int i, int w, bool *plural, int *last) {
  const object_lists &l = lists_of(st, i);
  if (w >= st.num_words()) return false;
  const piece &word = st.words[w];
  // Most objects have no name and no adjective that begins with the word: they are passed
  // by here. (An empty word takes the long way.)
  if (word.length &&
      !((l.heads & head_bit(word.text)) &&
        (begins_with_word(l.ids, word) || begins_with_word(l.plurals, word) ||
         begins_with_word(l.adjectives, word))) &&
      !(begins_with_word(st.master_ids, word) || begins_with_word(st.master_plurals, word) ||
        begins_with_word(st.master_adjectives, word)))
    return false;
  // A name further on needs adjectives from w, and they an entry that begins with word w:
  // without one, names are looked for at w alone.
  int to = begins_entry(l.adjectives, word) || begins_entry(st.master_adjectives, word)
               ? st.num_words() - 1
               : w;
  if (!*plural && (find_name(st, l, st.master_ids, w, to, last) || find_name(st, l, l.ids, w, to, last)))
    return true;
  if (!find_name(st, l, st.master_plurals, w, to, last) && !find_name(st, l, l.plurals, w, to, last))
    return false;
  *plural = true;
  return true;
}

// ---- The elements ----

// Whether entry i is a live object (and living, with `living_only`).
bool is_candidate(const parse_state &st, int i, bool living_only) {
  const svalue *v = &st.objects->item[i];
  return v->type == T_OBJECT && is_live(v->u.ob) &&
         (!living_only || (v->u.ob->flags & O_ENABLE_COMMANDS));
}

// %i over every object of the list, or over the living ones alone (for %l).
bool match_objects(parse_state &st, bool living_only) {
  int start = st.word;
  int32_t number = 0;
  bool counted = read_number(st.words[start], st.all_word, &number);
  if (counted) st.word++;
  bool plural = counted && (number == 0 || number >= 2);
  bool all = counted && number == 0 && st.word >= st.num_words();
  int taken = 0, last = -1;
  for (int i = 0; i < st.num_objects(); i++) {
    st.lists.items[i].taken = false;
    if (!is_candidate(st, i, living_only)) continue;
    int end = -1;
    if (!all && !(match_name(st, i, st.word, &plural, &end) && is_candidate(st, i, living_only)))
      continue;
    st.lists.items[i].taken = true;
    taken++;
    last = std::max(last, end);
  }
  if (!taken) {
    st.word = start;
    return false;
  }
  if (!all) st.word = last + 1;
  array *result = allocate_array(taken + 1);
  result->item[0] = number_value(counted ? number : plural ? 0 : 1);
  for (int i = 0, j = 1; j <= taken; i++)
    if (st.lists.items[i].taken) assign_svalue_no_free(&result->item[j++], &st.objects->item[i]);
  st.value = {T_ARRAY, 0, {.vec = result}};
  return true;
}

void set_object_value(parse_state &st, object *ob) {
  svalue v = {T_OBJECT, 0, {.ob = ob}};
  assign_svalue_no_free(&st.value, &v);
}

bool match_living(parse_state &st) {
  bool any = false;
  for (int i = 0; i < st.num_objects() && !any; i++) any = is_candidate(st, i, true);
  if (any && match_objects(st, true)) return true;
  const char *name = st.words[st.word].text;
  object *ob = find_living_object(name, 1);
  if (!ob) ob = find_living_object(name, 0);
  if (!ob) return false;
  set_object_value(st, ob);
  st.word++;
  return true;
}

bool match_one_object(parse_state &st) {
  for (int i = 0; i < st.num_objects(); i++) {
    bool plural = false;
    int last;
    if (!is_candidate(st, i, false) || !match_name(st, i, st.word, &plural, &last) ||
        !is_candidate(st, i, false)) // its own list functions may have destructed it
      continue;
    set_object_value(st, st.objects->item[i].u.ob);
    st.word = last + 1;
    return true;
  }
  return false;
}

bool match_preposition(parse_state &st) {
  const array *list = st.master_prepositions;
  if (!list) return false;
  for (uint32_t i = 0; i < list->size; i++) {
    if (list->item[i].type != T_STRING) continue;
    const char *entry = list->item[i].u.string;
    int length = phrase_at(st, entry, st.word);
    if (!length) continue;
    st.value = private_string_value(entry, strlen(entry));
    st.word += length;
    return true;
  }
  return false;
}

// A literal element ('word' or [word]) without its first and last character equals the
// word; the last character is not looked at.
bool literal_is(const piece &element, const piece &word) {
  uint32_t inner = element.length >= 2 ? element.length - 2 : 0;
  return word.length == inner && memcmp(element.text + 1, word.text, inner) == 0;
}

// Element i at the current word (a word is left). On success the words it used are passed
// and st.value holds what it produced, if anything.
bool match_element(parse_state &st, int i) {
  const piece &element = st.elements[i];
  char kind = element.text[0] == '%' ? element.text[1] : element.text[0];
  if (kind >= 'A' && kind <= 'Z') kind = static_cast<char>(kind - 'A' + 'a');
  const piece &word = st.words[st.word];
  int32_t number;
  switch (kind) {
  case '\'':
    if (!literal_is(element, word)) return false;
    st.word++;
    return true;
  case '[':
    if (literal_is(element, word)) st.word++;
    return true;
  case 'd':
    if (!read_number(word, st.all_word, &number)) return false;
    st.value = number_value(number);
    st.word++;
    return true;
  case 'i':
    return match_objects(st, false);
  case 'l':
    return match_living(st);
  case 'o':
    return match_one_object(st);
  case 'p':
    return match_preposition(st);
  case 'w':
    st.value = private_string_value(word.text, word.length);
    st.word++;
    return true;
  default: // 's' here is a %s right after another %s or among alternatives
    return true;
  }
}

bool is_slash(const parse_state &st, int i) {
  return st.elements[i].length == 1 && st.elements[i].text[0] == '/';
}

// Element i or one of the alternatives after it ("/"-separated), at the current word. On
// success st.element is the element after the last alternative.
bool match_alternatives(parse_state &st, int i) {
  int n = st.elements.count;
  if (st.word >= st.num_words()) return false;
  int start = st.word;
  for (;;) {
    if (match_element(st, i)) {
      for (i++; i < n && is_slash(st, i); i += 2) {
      }
      st.element = std::min(i, n);
      return true;
    }
    st.word = start;
    if (++i >= n || !is_slash(st, i)) return false;
    while (i < n && is_slash(st, i)) i++;
    if (i >= n) return false;
  }
}

void store_result(parse_state &st, svalue *v) {
  int k = st.next_result++;
  if (k < st.count) {
    svalue *slot = &st.slots[st.count - 1 - k];
    free_svalue(slot);
    *slot = *v;
  } else {
    free_svalue(v);
  }
  *v = svalue{};
}

void store_value(parse_state &st) {
  if (st.value.type != T_INVALID) store_result(st, &st.value);
}

// A %s: the words from `from` up to, not including, `to`, joined with single blanks.
void store_words(parse_state &st, int from, int to) {
  std::string text;
  for (int i = from; i < to; i++) {
    if (i > from) text += ' ';
    text.append(st.words[i].text, st.words[i].length);
  }
  svalue v = private_string_value(text.data(), text.size());
  store_result(st, &v);
}

// The walk over the elements; true when every element matched and no word is left.
bool walk(parse_state &st) {
  int n = st.elements.count, words = st.num_words();
  while (st.element < n) {
    const piece &element = st.elements[st.element];
    if (is_slash(st, st.element)) {
      st.element++;
    } else if (strcmp(element.text, "%s") != 0) {
      if (!match_alternatives(st, st.element)) return false;
      store_value(st);
    } else if (st.element == n - 1) {
      store_words(st, st.word, words);
      st.word = words;
      st.element++;
    } else {
      // Lazy: as few words as let the element after it match.
      int from = st.word, at = from;
      for (; at < words; at++) {
        st.word = at;
        if (match_alternatives(st, st.element + 1)) break;
      }
      if (at >= words) return false;
      store_words(st, from, at);
      store_value(st);
    }
  }
  return st.word >= words;
}

} // namespace

int parse(const char *command, const svalue *objects, const char *pattern, svalue *slots,
          int count) {
  if (!*command || !*pattern) return 0;
  parse_state st;
  st.slots = slots;
  st.count = count;
  st.words.split(command);
  st.elements.split(pattern);
  if (objects->type == T_ARRAY) {
    st.objects = slice_array(objects->u.vec, 0, static_cast<int>(objects->u.vec->size) - 1);
  } else if (objects->type == T_OBJECT && is_live(objects->u.ob)) {
    st.objects = deep_inventory(objects->u.ob, 1);
  } else {
    error("Bad second argument to parse_command()\n");
  }
  check_for_destr(st.objects);
  std::fill_n(st.lists.reserve(st.objects->size), st.objects->size, object_lists{});
  st.num_lists = st.num_objects();
  ask_master(st);
  return walk(st) ? 1 : 0;
}

void f_parse_command(int num_vars) {
  svalue *result = sp - 2;
  if (result[0].type != T_STRING) bad_argument(&result[0], T_STRING, 1, F_PARSE_COMMAND);
  if (!(result[1].type & (T_OBJECT | T_ARRAY)))
    bad_argument(&result[1], T_OBJECT | T_ARRAY, 2, F_PARSE_COMMAND);
  if (result[2].type != T_STRING) bad_argument(&result[2], T_STRING, 3, F_PARSE_COMMAND);
  if (result[1].type == T_ARRAY) check_for_destr(result[1].u.vec);
  check_stack_room(num_vars + 1); // the result and the slots; the arguments move up
  svalue command = result[0], objects = result[1], pattern = result[2];
  result[0] = number_value(0);
  for (int i = 1; i <= num_vars; i++) result[i] = svalue{};
  result[num_vars + 1] = command;
  result[num_vars + 2] = objects;
  result[num_vars + 3] = pattern;
  sp = result + num_vars + 3;
  int matched = parse(command.u.string, &sp[-1], pattern.u.string, result + 1, num_vars);
  pop_n_elems(3);
  result[0].u.number = matched;
}

// ---- process_string and process_value ----

namespace {

// The first character of a call must be a letter (or one of the six characters between
// "Z" and "a").
bool names_a_call(const char *text) { return *text >= 'A' && *text <= 'z'; }

// With no current object, process_string runs its calls as the command giver under the
// backbone user id; both are put back however the call is left.
struct process_scope {
  object *saved_current = current_object;
  object *swapped = nullptr; // whose euid was replaced; held until it is put back
  userid *saved_euid = nullptr;

  process_scope() = default;
  process_scope(const process_scope &) = delete;
  process_scope &operator=(const process_scope &) = delete;
  void swap_euid(object *ob) {
    add_ref(ob, "process_string");
    swapped = ob;
    saved_euid = ob->euid;
    ob->euid = backbone_uid;
  }
  ~process_scope() {
    if (swapped) {
      swapped->euid = saved_euid;
      free_object(swapped, "process_string");
    }
    current_object = saved_current;
  }
};

} // namespace

svalue *process_value(const char *text) {
  if (!names_a_call(text)) return nullptr;
  std::string call = text;
  size_t bar = call.find('|');
  std::string head = call.substr(0, bar);
  size_t colon = head.find(':');
  object *ob = colon == std::string::npos ? current_object : find_object2(head.c_str() + colon + 1);
  if (!ob) return nullptr;
  if (ob->flags & O_DESTRUCTED) error("object used by process_string/process_value destructed\n");
  int num_arg = 0;
  for (size_t from = bar; from != std::string::npos; num_arg++) {
    size_t next = call.find('|', from + 1);
    std::string argument = call.substr(from + 1, next == std::string::npos ? next : next - from - 1);
    push_string(argument.c_str(), STRING_MALLOC);
    from = next;
  }
  return apply(head.substr(0, colon).c_str(), ob, num_arg);
}

char *process_string(const char *text) {
  if (!text || !strchr(text, '@')) return nullptr;
  process_scope scope;
  if (!current_object) {
    current_object = command_giver;
    if (!backbone_uid) return nullptr;
    if (current_object && current_object->euid) scope.swap_euid(current_object);
  }
  array_hold pieces{explode_string(text, "@@")};
  // The calls are the pieces after the first, third ... "@@", so the even pieces when the
  // text begins with "@@" (explode gives no empty piece before it).
  bool calls_at_odd = strncmp(text, "@@", 2) != 0;
  bool replaced = false;
  std::string out;
  for (uint32_t i = 0; i < pieces.v->size; i++) {
    const char *piece = pieces.v->item[i].u.string;
    bool is_call = (i % 2 == 1) == calls_at_odd;
    if (!is_call) {
      append_capped(out, piece, strlen(piece));
      continue;
    }
    const svalue *v = process_value(piece);
    if (v && v->type == T_STRING) {
      append_capped(out, v->u.string, strlen(v->u.string));
      replaced = true;
    } else {
      append_capped(out, "@@" + std::string(piece) + "@@");
    }
  }
  return replaced ? heap_text(out) : nullptr;
}

// ---- break_string ----

char *break_string(const char *text, int width, const svalue *indent) {
  std::string wrapped = text;
  std::string pad;
  if (indent) {
    if (indent->type == T_NUMBER && indent->u.number < 1000)
      pad.assign(static_cast<size_t>(std::max(indent->u.number, 0)), ' ');
    else if (indent->type == T_STRING)
      pad = indent->u.string;
    else
      return heap_text(wrapped);
  }
  int64_t columns = std::max(width, 1);
  int64_t indent_length = static_cast<int64_t>(pad.size());
  if (indent && indent_length >= columns) columns = indent_length + 1;

  // A blank becomes a newline once the line runs past the width (counted with the
  // indent); newlines already in the text do not start a line.
  int64_t line_start = 0, blank = -1;
  for (int64_t i = 0; i < static_cast<int64_t>(wrapped.size()); i++) {
    if (wrapped[i] == ' ') blank = i;
    if (i - line_start > columns + indent_length && blank >= 0) {
      wrapped[blank] = '\n';
      line_start = blank;
      blank = -1;
    }
  }
  if (pad.empty()) return heap_text(wrapped);

  std::string out;
  for (const std::string &line : split_text(wrapped.c_str(), '\n')) {
    append_capped(out, pad);
    append_capped(out, line);
    append_capped(out, "\n", 1);
  }
  return heap_text(out);
}

// ---- The efuns ----

void f_process_string(int, int) {
  char *text = process_string(sp->u.string);
  if (text) put_malloced_string(1, text);
}

void f_process_value(int, int) {
  const svalue *v = process_value(sp->u.string);
  if (!v) {
    put_number(1, 0);
    return;
  }
  pop_stack();
  push_svalue(v);
}

void f_break_string(int num_arg, int) {
  const svalue *args = sp - num_arg + 1;
  if (args[0].type != T_STRING) {
    put_number(num_arg, 0);
    return;
  }
  put_malloced_string(num_arg, break_string(args[0].u.string, args[1].u.number,
                                            num_arg > 2 ? &args[2] : nullptr));
}
