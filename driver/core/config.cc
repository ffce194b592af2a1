// The settings the driver runs with.
#include "core/config.h"

#include "core/rc.h"

// Holds the driver's settings as plain globals. copy_config_settings overwrites the
// configuration-file ones from the table read through get_config_int and get_config_str, so the
// initializers below only hold until it runs.
int port_number;
int time_to_clean_up;
int time_to_reset;
int time_to_swap;
int inherit_chain_size;
int max_cost;
int max_array_size;
int max_buffer_size;
int max_mapping_size;
int max_string_length;
int max_bitfield_bits;
int max_byte_transfer;
int max_read_file_size;
int max_mud_frame_size;
const char *master_file_name;
const char *default_fail_message = "What?";
int max_users = 50;
bool eight_bit_input;
int tls_port;
int tls_handshake_timeout = 10;
const char *tls_certificate_file = "", *tls_key_file = "";
bool compress_output;

// The command-line flags are never assigned here; as globals they start at zero.
int d_flag, t_flag, comp_flag, e_flag;
bool addr_server_wanted = true;
std::vector<std::string> command_line_defines;

void copy_config_settings() {
  port_number = get_config_int(CFG_PORT_NUMBER);
  time_to_clean_up = get_config_int(CFG_TIME_CLEAN_UP);
  time_to_reset = get_config_int(CFG_TIME_RESET);
  time_to_swap = get_config_int(CFG_TIME_SWAP);
  inherit_chain_size = get_config_int(CFG_INHERIT_CHAIN_SIZE);
  max_cost = get_config_int(CFG_MAX_EVAL_COST);
  max_array_size = get_config_int(CFG_MAX_ARRAY_SIZE);
  max_buffer_size = get_config_int(CFG_MAX_BUFFER_SIZE);
  max_mapping_size = get_config_int(CFG_MAX_MAPPING_SIZE);
  max_string_length = get_config_int(CFG_MAX_STRING_LENGTH);
  max_bitfield_bits = get_config_int(CFG_MAX_BITFIELD_BITS);
  max_byte_transfer = get_config_int(CFG_MAX_BYTE_TRANSFER);
  max_read_file_size = get_config_int(CFG_MAX_READ_FILE_SIZE);
  max_mud_frame_size = get_config_int(CFG_MAX_MUD_FRAME_SIZE);
  master_file_name = get_config_str(CFG_MASTER_FILE);
  const char *fail = get_config_str(CFG_DEFAULT_FAIL_MESSAGE);
  // An empty setting keeps the reply "What?" instead of answering a failed command with an empty
  // string.
  default_fail_message = *fail ? fail : "What?";
  max_users = get_config_int(CFG_MAX_USERS);
  // Any non-zero integer in the file turns this on.
  eight_bit_input = get_config_int(CFG_EIGHT_BIT_INPUT);
  tls_port = get_config_int(CFG_TLS_PORT);
  tls_handshake_timeout = get_config_int(CFG_TLS_HANDSHAKE_TIMEOUT);
  // The TLS file names are the only settings read with the optional getter, so a configuration
  // without these lines is still accepted.
  tls_certificate_file = get_optional_config_str(CFG_TLS_CERTIFICATE_FILE);
  tls_key_file = get_optional_config_str(CFG_TLS_KEY_FILE);
  compress_output = get_config_int(CFG_COMPRESS_OUTPUT);
}
