// The configuration file: read once at start-up into 13 text and 30 integer items,
// offered by item number for the rest of the run.
#pragma once

#include <ctime>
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

// Integer items (get_config_int); 5 to 8, 11, 12 and 23 are fixed, not read. The
// get_config efun reports items 0 to 23 (NUM_EFUN_CONFIG_INTS).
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
  NUM_EFUN_CONFIG_INTS = 24,
  CFG_MAX_MUD_FRAME_SIZE = 24, // optional from here on
  CFG_MAX_USERS = 25,
  CFG_EIGHT_BIT_INPUT = 26,
  CFG_TLS_PORT = 27,
  CFG_TLS_HANDSHAKE_TIMEOUT = 28,
  CFG_COMPRESS_OUTPUT = 29,
  NUM_CONFIG_INTS = 30,
};

// Fills the tables from the text of a configuration file; false on an error. The
// messages (errors and warnings) are appended to `diagnostics`.
bool load_config_text(const std::string &file_text, std::string &diagnostics);

// Reads the configuration file; every error prints its message and exits with -1.
void set_defaults(const char *file_name);

// The modification time of the configuration file read, taken when it was read (a
// relative name no longer finds it once the driver is in the mudlib); 0 before that.
extern time_t config_file_time;

int get_config_int(int n);
char *get_config_str(int n);

// For the get_config efun: item 0..36 into *result; 0 when the number is out of range.
int get_config_item(svalue *result, const svalue *argument);

// Optional text items: a missing line leaves them empty, without a warning.
enum {
  CFG_TLS_CERTIFICATE_FILE,
  CFG_TLS_KEY_FILE,
  NUM_OPTIONAL_CONFIG_STRS,
};
const char *get_optional_config_str(int n);
