// The configuration file.
//
// The file is kept as one text of its significant lines, each preceded by a newline, and
// every item is found by its scan pattern: the key must start a line (case counts), a
// colon follows with optional blanks around it, then the value. The first matching line
// wins; lines that match no key are ignored. An integer value is its leading number;
// text after it draws a warning.
#include "core/rc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "values/svalue.h"

namespace {

constexpr int CONFIG_STR_SIZE = 120;
constexpr int MAX_LINE = 120; // newline included
constexpr const char *DEFAULT_CONFIG_DIR = "/orvik/etc";

char config_str[NUM_CONFIG_STRS][CONFIG_STR_SIZE];
int config_int[NUM_CONFIG_INTS];

struct config_key {
  const char *key;
  bool required;
};

// Looked up in this order: the text items, then the integer items that are read.
const config_key str_keys[NUM_CONFIG_STRS] = {
    {"name", true},
    {"address server ip", true},
    {"mudlib directory", true},
    {"binary directory", true},
    {"log directory", true},
    {"include directories", true},
    {"save binaries directory", false},
    {"master file", true},
    {"simulated efun file", true},
    {"swap file", true},
    {"debug log file", false},
    {"default error message", false},
    {"default fail message", false},
};

struct int_key {
  int item;
  const char *key;
};

const int_key int_keys[] = {
    {CFG_PORT_NUMBER, "port number"},
    {CFG_ADDR_SERVER_PORT, "address server port"},
    {CFG_TIME_CLEAN_UP, "time to clean up"},
    {CFG_TIME_RESET, "time to reset"},
    {CFG_TIME_SWAP, "time to swap"},
    {CFG_INHERIT_CHAIN_SIZE, "inherit chain size"},
    {CFG_MAX_EVAL_COST, "maximum evaluation cost"},
    {CFG_MAX_ARRAY_SIZE, "maximum array size"},
    {CFG_MAX_BUFFER_SIZE, "maximum buffer size"},
    {CFG_MAX_MAPPING_SIZE, "maximum mapping size"},
    {CFG_MAX_STRING_LENGTH, "maximum string length"},
    {CFG_MAX_BITFIELD_BITS, "maximum bits in a bitfield"},
    {CFG_MAX_BYTE_TRANSFER, "maximum byte transfer"},
    {CFG_MAX_READ_FILE_SIZE, "maximum read file size"},
    {CFG_RESERVED_SIZE, "reserved size"},
    {CFG_HASH_TABLE_SIZE, "hash table size"},
    {CFG_OBJECT_TABLE_SIZE, "object table size"},
};

// Integer items that may be left out: a missing line gives the default, without a
// warning (they came after the first set of items, and older files stay valid). A value
// outside [min, max] is refused.
struct optional_int_key {
  int item;
  const char *key;
  int fallback, min, max;
};
const optional_int_key optional_int_keys[] = {
    {CFG_MAX_MUD_FRAME_SIZE, "maximum mud frame size", 1 << 20, 1, INT32_MAX},
    {CFG_MAX_USERS, "maximum users", 50, 1, 10000},
    {CFG_EIGHT_BIT_INPUT, "8 bit input", 0, 0, 1},
    {CFG_TLS_PORT, "tls port", 0, 0, 65535},
    {CFG_TLS_HANDSHAKE_TIMEOUT, "tls handshake timeout", 10, 1, 3600},
    {CFG_COMPRESS_OUTPUT, "compress output", 0, 0, 1},
};

// Text items that may be left out, silently.
const char *const optional_str_keys[NUM_OPTIONAL_CONFIG_STRS] = {"tls certificate file", "tls key file"};
char optional_config_str[NUM_OPTIONAL_CONFIG_STRS][CONFIG_STR_SIZE];

struct fixed_item {
  int item, value;
};
const fixed_item fixed_items[] = {{5, 50}, {6, 16}, {7, 200}, {8, 1000},
                                  {11, 25}, {12, 30}, {23, 101}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char *skip_blanks(const char *p) {
  while (is_blank(*p)) p++;
  return p;
}

// Matches "key : " at p (blanks optional, spaces and tabs only) and returns where the
// value starts, or null.
const char *match_key(const char *p, const char *key) {
  size_t n = strlen(key);
  if (strncmp(p, key, n) != 0) return nullptr;
  p = skip_blanks(p + n);
  if (*p != ':') return nullptr;
  return skip_blanks(p + 1);
}

// A text value is the rest of the line, at least one character, trailing blanks kept.
bool convert_text(const char *p, char *out) {
  size_t n = strcspn(p, "\n");
  if (n == 0) return false;
  if (n >= CONFIG_STR_SIZE) n = CONFIG_STR_SIZE - 1;
  memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

bool is_white(char c) { return is_blank(c) || c == '\r' || c == '\v' || c == '\f'; }

// An integer value is a signed decimal that fits in 32 bits, read as far as its digits
// go; `rest` is what follows them on the line, white space around it left out.
bool convert_int(const char *p, int *out, std::string *rest) {
  if (!(*p == '-' || *p == '+' || (*p >= '0' && *p <= '9'))) return false;
  if ((*p == '-' || *p == '+') && !(p[1] >= '0' && p[1] <= '9')) return false;
  errno = 0;
  char *end;
  long long v = strtoll(p, &end, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  const char *from = end, *to = end + strcspn(end, "\n");
  while (from < to && is_white(*from)) from++;
  while (to > from && is_white(to[-1])) to--;
  rest->assign(from, to);
  return true;
}

// Converts the value of the first line that starts with the key and carries a valid
// value; false when there is none. Every line of `text` is preceded by a newline.
template <typename Convert>
bool scan_item(const std::string &text, const char *key, Convert convert) {
  const char *start = text.c_str();
  for (const char *p = strchr(start, key[0]); p; p = strchr(p + 1, key[0])) {
    if (p == start || p[-1] != '\n') continue;
    const char *value = match_key(p, key);
    if (value && convert(value)) return true;
  }
  return false;
}

void missing_line(const char *key, bool required, std::string &diagnostics) {
  char line[256];
  snprintf(line, sizeof line,
           required ? "*Error in config file.  Missing line:\n\t%s : \n"
                    : "*Warning: Missing line in config file:\n\t%s : \n",
           key);
  diagnostics += line;
}

// Values that would break the driver later are refused at once.
bool check_values(std::string &diagnostics) {
  char line[256];
  auto refuse = [&](const char *key, int value, const char *rule) {
    snprintf(line, sizeof line, "*Error in config file: '%s' is %d; %s.\n", key, value, rule);
    diagnostics += line;
    return false;
  };
  for (const int_key &k : int_keys) {
    int v = config_int[k.item];
    switch (k.item) {
    case CFG_PORT_NUMBER:
    case CFG_ADDR_SERVER_PORT:
      if (v < 1 || v > 65535) return refuse(k.key, v, "it must be between 1 and 65535");
      break;
    case CFG_OBJECT_TABLE_SIZE:
      if (v < 1) return refuse(k.key, v, "it must be at least 1");
      break;
    case CFG_HASH_TABLE_SIZE:
      if (v < 0 || v >= (1 << 30)) return refuse(k.key, v, "it must be between 0 and 1073741823");
      break;
    case CFG_TIME_CLEAN_UP:
    case CFG_TIME_RESET:
    case CFG_TIME_SWAP:
      break;
    default:
      if (v < 0) return refuse(k.key, v, "it must not be negative");
    }
  }
  for (const optional_int_key &k : optional_int_keys) {
    int v = config_int[k.item];
    if (v >= k.min && v <= k.max) continue;
    char rule[64];
    if (k.max == INT32_MAX)
      snprintf(rule, sizeof rule, "it must be at least %d", k.min);
    else
      snprintf(rule, sizeof rule, "it must be between %d and %d", k.min, k.max);
    return refuse(k.key, v, rule);
  }
  bool have_files =
      optional_config_str[CFG_TLS_CERTIFICATE_FILE][0] && optional_config_str[CFG_TLS_KEY_FILE][0];
  if (config_int[CFG_TLS_PORT] && !have_files) {
    diagnostics += "*Error in config file: 'tls port' needs 'tls certificate file' and 'tls key file'.\n";
    return false;
  }
  return true;
}

} // namespace

bool load_config_text(const std::string &file_text, std::string &diagnostics) {
  memset(config_str, 0, sizeof config_str);
  memset(config_int, 0, sizeof config_int);
  memset(optional_config_str, 0, sizeof optional_config_str);

  std::string text = "\n";
  text.reserve(file_text.size() + 2);
  size_t pos = 0;
  while (pos < file_text.size()) {
    size_t end = file_text.find('\n', pos);
    size_t len = (end == std::string::npos ? file_text.size() : end) - pos;
    if (len + 1 > MAX_LINE) {
      diagnostics += "*Error in config file: line too long.\n";
      return false;
    }
    if (len > 0 && file_text[pos] != '#') {
      text.append(file_text, pos, len);
      text += '\n';
    }
    pos += len + 1;
  }

  for (int i = 0; i < NUM_CONFIG_STRS; i++) {
    const config_key &k = str_keys[i];
    if (!scan_item(text, k.key, [&](const char *v) { return convert_text(v, config_str[i]); })) {
      missing_line(k.key, k.required, diagnostics);
      if (k.required) return false;
    }
  }
  // Reads an integer item; false when no line gives it.
  auto read_int = [&](int item, const char *key) {
    std::string rest;
    if (!scan_item(text, key, [&](const char *v) { return convert_int(v, &config_int[item], &rest); }))
      return false;
    // The number stands; what follows it was probably meant to say something.
    if (!rest.empty())
      diagnostics +=
          "*Warning: config file: '" + std::string(key) + "': ignoring '" + rest + "' after the number.\n";
    return true;
  };
  for (const int_key &k : int_keys) {
    if (!read_int(k.item, k.key)) {
      missing_line(k.key, true, diagnostics);
      return false;
    }
  }
  for (const optional_int_key &k : optional_int_keys)
    if (!read_int(k.item, k.key)) config_int[k.item] = k.fallback;
  for (int i = 0; i < NUM_OPTIONAL_CONFIG_STRS; i++)
    scan_item(text, optional_str_keys[i],
              [&](const char *v) { return convert_text(v, optional_config_str[i]); });
  for (const fixed_item &f : fixed_items) config_int[f.item] = f.value;
  return check_values(diagnostics);
}

void set_defaults(const char *file_name) {
  std::string path = file_name;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) {
    path = std::string(DEFAULT_CONFIG_DIR) + "/" + file_name;
    f = fopen(path.c_str(), "r");
  }
  if (!f) {
    fprintf(stderr, "*Error: couldn't load config file: '%s'\n", file_name);
    exit(-1);
  }
  fprintf(stderr, "loading config file: %s\n", path.c_str());
  struct stat st;
  if (fstat(fileno(f), &st) == 0) config_file_time = st.st_mtime;
  std::string file_text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) file_text.append(chunk, n);
  fclose(f);

  std::string diagnostics;
  bool ok = load_config_text(file_text, diagnostics);
  fputs(diagnostics.c_str(), stderr);
  if (!ok) exit(-1);
}

time_t config_file_time;

int get_config_int(int n) { return config_int[n]; }
char *get_config_str(int n) { return config_str[n]; }
const char *get_optional_config_str(int n) { return optional_config_str[n]; }

int get_config_item(svalue *result, const svalue *argument) {
  unsigned n = static_cast<unsigned>(argument->u.number);
  if (n >= static_cast<unsigned>(NUM_CONFIG_STRS) + NUM_EFUN_CONFIG_INTS) return 0;
  if (n < NUM_CONFIG_STRS) {
    result->type = T_STRING;
    result->subtype = STRING_CONSTANT;
    result->u.string = config_str[n];
  } else {
    result->type = T_NUMBER;
    result->subtype = 0;
    result->u.number = config_int[n - NUM_CONFIG_STRS];
  }
  return 1;
}
