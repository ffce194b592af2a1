// The configuration file: read once at start-up into 13 text and 24 integer items,
// offered by item number for the rest of the run.
#pragma once

#include <string>

struct svalue;

// Text items (get_config_str).
enum {
  CFG_MUD_NAME = 0,
  CFG_ADDR_SERVER_IP = 1,
  CFG_MUDLIB_DIR = 2,
  CFG_BIN_DIR = 3,
  CFG_LOG_DIR = 4,
  CFG_INCLUDE_DIRS = 5,
  CFG_SAVE_BINARIES = 6,
  CFG_MASTER_FILE = 7,
  CFG_SIMUL_EFUN_FILE = 8,
  CFG_SWAP_FILE = 9,
  CFG_DEBUG_LOG_FILE = 10,
  CFG_DEFAULT_ERROR_MESSAGE = 11,
  CFG_DEFAULT_FAIL_MESSAGE = 12,
  NUM_CONFIG_STRS = 13,
};

// Integer items (get_config_int); 5 to 8, 11, 12 and 23 are fixed, not read.
enum {
  CFG_PORT_NUMBER = 0,
  CFG_ADDR_SERVER_PORT = 1,
  CFG_TIME_CLEAN_UP = 2,
  CFG_TIME_RESET = 3,
  CFG_TIME_SWAP = 4,
  CFG_INHERIT_CHAIN_SIZE = 9,
  CFG_MAX_EVAL_COST = 10,
  CFG_MAX_ARRAY_SIZE = 13,
  CFG_MAX_BUFFER_SIZE = 14,
  CFG_MAX_MAPPING_SIZE = 15,
  CFG_MAX_STRING_LENGTH = 16,
  CFG_MAX_BITFIELD_BITS = 17,
  CFG_MAX_BYTE_TRANSFER = 18,
  CFG_MAX_READ_FILE_SIZE = 19,
  CFG_RESERVED_SIZE = 20,
  CFG_HASH_TABLE_SIZE = 21,
  CFG_OBJECT_TABLE_SIZE = 22,
  NUM_CONFIG_INTS = 24,
};

// Fills the tables from the text of a configuration file; false on an error. The
// messages (errors and warnings) are appended to `diagnostics`.
bool load_config_text(const std::string &file_text, std::string &diagnostics);

// Reads the configuration file; every error prints its message and exits with -1.
void set_defaults(const char *file_name);

int get_config_int(int n);
char *get_config_str(int n);

// For the get_config efun: item 0..36 into *result; 0 when the number is out of range.
int get_config_item(svalue *result, const svalue *argument);

// Optional items added to the original set. They have no item numbers (get_config does
// not offer them), and a missing line takes the default silently, so that a file without
// them runs exactly as before.
enum {
  CFGX_MAX_USERS,            // "maximum users", default 50
  CFGX_EIGHT_BIT_INPUT,      // "8 bit input", 0 or 1, default 0
  CFGX_TLS_PORT,             // "tls port", 0 (the default) for none
  CFGX_TLS_HANDSHAKE_TIMEOUT,// "tls handshake timeout", seconds, default 10
  CFGX_COMPRESS_OUTPUT,      // "compress output", 0 or 1, default 0
  NUM_EXTRA_INTS,
};
enum {
  CFGX_TLS_CERTIFICATE_FILE, // "tls certificate file"
  CFGX_TLS_KEY_FILE,         // "tls key file"
  NUM_EXTRA_STRS,
};
int get_extra_config_int(int n);
const char *get_extra_config_str(int n); // "" when absent
