// The telnet options of today's MUD clients: window size (NAWS), terminal type (TTYPE),
// server status (MSSP), the generic MUD protocol (GMCP) and compression (MCCP2).
//
// An option is used only when the world uses it: NAWS, TTYPE and GMCP when the user's
// object defines `window_size`, `terminal_type` or `gmcp`, MSSP when the master defines
// `mssp`, MCCP2 when "compress output" is configured. A connection of a world that uses
// none has no telnet_options record, and its telnet stream is decoded exactly as before.
// The driver offers each such option once the connection has its object (and again
// after exec, for what the new object uses) and agrees when the client asks first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct interactive;
struct object;

enum : unsigned char {
  TELOPT_TTYPE = 24, TELOPT_NAWS = 31, TELOPT_MSSP = 70, TELOPT_COMPRESS2 = 86, TELOPT_GMCP = 201,
};

// The longest suboption kept for an option handled here (a GMCP message); longer ones
// are dropped whole.
constexpr size_t OPTION_SB_LIMIT = 16384;

// What telnet_option_event has to do once the decoder has stopped.
enum option_event : uint8_t {
  OPTION_NONE, OPTION_SUBOPTION, OPTION_SEND_MSSP, OPTION_COMPRESS_ON, OPTION_COMPRESS_OFF,
};

struct telnet_options {
  uint8_t wanted;   // bits (1 << option_index) of the options the world uses here
  uint8_t offered;  // we asked (DO or WILL) once; never asked again
  uint8_t awaiting; // asked, and the answer has not come
  uint8_t enabled;  // both sides agreed
  option_event event;
  unsigned char sb_option; // the option of the suboption being collected
  bool sb_overflow;
  std::string sb;          // its bytes, IAC IAC undone
  bool ttype_cycling;      // a SEND request is out
  std::vector<std::string> ttypes; // the names reported, in order
  int width, height;       // the last window size, 0 while unknown
};

// Offers what the connection's object (and the master, and the configuration) use and
// has not been offered; after exec, hands the new object the size and terminal type
// already known. Creates the record when the first option is wanted.
void offer_telnet_options(interactive *ip, bool after_exec);
void free_telnet_options(interactive *ip);

// The decoder's hooks. A negotiation (command WILL, WONT, DO or DONT) of an option
// handled here is answered in `replies`; true when telnet_option_event must run before
// decoding goes on.
bool telnet_option_negotiate(interactive *ip, unsigned char command, unsigned char option,
                             std::string *replies);
// A suboption of `option` starts: true when it is collected here.
bool telnet_option_takes_suboption(interactive *ip, unsigned char option);
void telnet_option_sb_byte(interactive *ip, unsigned char c);
// The collected suboption ended (IAC SE): true when telnet_option_event must run.
bool telnet_option_sb_end(interactive *ip);
// Runs what the decoder left pending (applies, MSSP, switching compression). May run
// world code and end the connection.
void telnet_option_event(interactive *ip);

// Sends a GMCP message to ob's connection; false when ob's client has not agreed to GMCP.
bool send_gmcp(object *ob, const char *package, const char *data);
