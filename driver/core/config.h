// The settings the driver runs with, in one place.
//
// They are copied once at start-up from the configuration file (copy_config_settings)
// and, for a few, overridden by the command line; nothing changes them afterwards. Every
// module reads its limits from here, so that values/ and compiler/ need nothing of the
// modules above them.
#pragma once

#include <string>
#include <vector>

// From the configuration file.
extern int port_number;           // user port; -p overrides it
extern int time_to_clean_up;      // idle seconds before clean_up is offered
extern int time_to_reset;         // seconds between resets
extern int time_to_swap;          // idle seconds before a program is swapped
extern int inherit_chain_size;    // deepest chain of loads an inherit may start
extern int max_cost;              // instruction budget of one evaluation
extern int max_array_size;
extern int max_buffer_size;
extern int max_mapping_size;
extern int max_string_length;     // longest string any operation produces
extern int max_bitfield_bits;
extern int max_byte_transfer;     // read_bytes / write_bytes
extern int max_read_file_size;    // read_file
extern int max_mud_frame_size;    // bytes of a MUD-mode socket frame, either way
extern const char *master_file_name;
extern const char *default_fail_message;
// The optional items; without their lines the driver serves as it always did.
extern int max_users;             // user slots (50)
extern bool eight_bit_input;      // typed bytes above 127 are kept (off)
extern int tls_port;              // encrypted user port, 0 for none
extern int tls_handshake_timeout; // seconds a TLS client may take to finish its handshake
extern const char *tls_certificate_file, *tls_key_file;
extern bool compress_output;      // MCCP2 is offered to clients (off)

// From the command line.
extern int d_flag, t_flag, comp_flag, e_flag;
extern bool addr_server_wanted;                       // false with -N
extern std::vector<std::string> command_line_defines; // the -D macros

// Copies the settings above from the configuration file's table.
void copy_config_settings();
