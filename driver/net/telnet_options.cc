// Client protocols negotiated over telnet.
//
// Each option has one bit in the record's masks. `offered` never loses a bit: an option
// is offered at most once per connection. `awaiting` holds the offers still unanswered,
// so that the client's answer is not answered again; a client that asks first gets the
// agreement as its answer.
#include "net/telnet_options.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/main.h"
#include "interpreter/calls.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "net/stream.h"
#include "values/array.h"
#include "values/mapping.h"
#include "world/master.h"
#include "world/object.h"

namespace {

enum : uint8_t {
  BIT_NAWS = 1, BIT_TTYPE = 2, BIT_MSSP = 4, BIT_GMCP = 8, BIT_COMPRESS2 = 16,
};
enum : unsigned char { TTYPE_IS = 0, TTYPE_SEND = 1, MSSP_VAR = 1, MSSP_VAL = 2 };

// The options a client sends (we say DO), and the ones we send (we say WILL).
uint8_t option_bit(unsigned char option) {
  switch (option) {
  case TELOPT_NAWS: return BIT_NAWS;
  case TELOPT_TTYPE: return BIT_TTYPE;
  case TELOPT_MSSP: return BIT_MSSP;
  case TELOPT_GMCP: return BIT_GMCP;
  case TELOPT_COMPRESS2: return BIT_COMPRESS2;
  default: return 0;
  }
}
bool client_side(uint8_t bit) { return bit == BIT_NAWS || bit == BIT_TTYPE; }

std::string command_bytes(unsigned char command, unsigned char option) {
  return std::string{static_cast<char>(TELNET_IAC), static_cast<char>(command), static_cast<char>(option)};
}

// A suboption: IAC SB option, the payload with IAC doubled, IAC SE.
std::string suboption_bytes(unsigned char option, const std::string &payload) {
  std::string out = {static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_SB), static_cast<char>(option)};
  for (char c : payload) {
    out += c;
    if (static_cast<unsigned char>(c) == TELNET_IAC) out += c;
  }
  out += static_cast<char>(TELNET_IAC);
  out += static_cast<char>(TELNET_SE);
  return out;
}

const std::string ttype_send = suboption_bytes(TELOPT_TTYPE, std::string(1, TTYPE_SEND));

void send_bytes(interactive *ip, const std::string &bytes) {
  send_telnet_bytes(ip, bytes.data(), bytes.size());
}

// Calls an apply of the connection's object with the user as command giver; the
// arguments are on the stack. Errors are reported and contained.
void user_apply(interactive *ip, const char *fun, int num_arg) {
  object *saved = command_giver;
  command_giver = ip->ob;
  safe_apply(fun, ip->ob, num_arg);
  command_giver = saved;
}

void apply_window_size(interactive *ip) {
  push_number(ip->options->width);
  push_number(ip->options->height);
  user_apply(ip, "window_size", 2);
}

void apply_terminal_type(interactive *ip, const std::string &name) {
  push_string(name.c_str(), STRING_MALLOC);
  user_apply(ip, "terminal_type", 1);
}

// ---- MSSP ----

// MSSP text may hold neither its two markers nor NUL (IAC is doubled on the way out).
void append_mssp_text(std::string *out, const char *text) {
  for (const char *p = text; *p; p++)
    if (*p != MSSP_VAR && *p != MSSP_VAL) *out += *p;
}

bool append_mssp_value(std::string *out, const svalue *v) {
  if (v->type == T_STRING) {
    *out += static_cast<char>(MSSP_VAL);
    append_mssp_text(out, v->u.string);
  } else if (v->type == T_NUMBER) {
    *out += static_cast<char>(MSSP_VAL);
    *out += std::to_string(v->u.number);
  } else if (v->type == T_ARRAY) {
    bool any = false;
    for (uint32_t i = 0; i < v->u.vec->size; i++) any |= append_mssp_value(out, &v->u.vec->item[i]);
    return any;
  } else {
    return false;
  }
  return true;
}

int collect_mssp_pair(mapping *, mapping_node *node, void *data) {
  if (node->values[0].type == T_STRING) {
    std::string value;
    if (append_mssp_value(&value, &node->values[1]))
      static_cast<std::vector<std::pair<std::string, std::string>> *>(data)->emplace_back(
          node->values[0].u.string, value);
  }
  return 0;
}

// The master's `mssp()` as one MSSP suboption, its variables in name order: each name
// maps to a string, a number, or an array of those (one value each).
void send_mssp(interactive *ip) {
  svalue *ret = safe_apply_master_ob("mssp", 0);
  if (!ret || ret->type != T_MAPPING || !is_user_record(ip)) return;
  std::vector<std::pair<std::string, std::string>> pairs;
  mapTraverse(ret->u.map, collect_mssp_pair, &pairs);
  std::sort(pairs.begin(), pairs.end());
  std::string payload;
  for (const auto &[name, values] : pairs) {
    payload += static_cast<char>(MSSP_VAR);
    append_mssp_text(&payload, name.c_str());
    payload += values;
  }
  send_bytes(ip, suboption_bytes(TELOPT_MSSP, payload));
}

// ---- Suboptions from the client ----

void naws_received(interactive *ip) {
  telnet_options *o = ip->options;
  if (o->sb.size() != 4) return;
  auto byte = [&](int i) { return static_cast<unsigned char>(o->sb[static_cast<size_t>(i)]); };
  o->width = byte(0) << 8 | byte(1);
  o->height = byte(2) << 8 | byte(3);
  apply_window_size(ip);
}

// Clients that know several names give the next one at each request and repeat the last
// when they have no more: the cycle ends at a repeated name (or at the eighth).
void ttype_received(interactive *ip) {
  telnet_options *o = ip->options;
  if (o->sb.empty() || o->sb[0] != TTYPE_IS || !o->ttype_cycling) return;
  std::string name = o->sb.substr(1);
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  if (!o->ttypes.empty() && name == o->ttypes.back()) {
    o->ttype_cycling = false;
    return;
  }
  o->ttypes.push_back(name);
  o->ttype_cycling = o->ttypes.size() < 8;
  apply_terminal_type(ip, name);
  if (is_user_record(ip) && ip->options->ttype_cycling) send_bytes(ip, ttype_send);
}

// "Package.Message data": the package name up to the first blank, the rest as data.
void gmcp_received(interactive *ip) {
  std::string &sb = ip->options->sb;
  sb.erase(std::remove(sb.begin(), sb.end(), '\0'), sb.end());
  size_t blank = sb.find(' ');
  std::string package = sb.substr(0, blank);
  std::string data = blank == std::string::npos ? "" : sb.substr(blank + 1);
  push_string(package.c_str(), STRING_MALLOC);
  push_string(data.c_str(), STRING_MALLOC);
  user_apply(ip, "gmcp", 2);
}

void start_compression(interactive *ip) {
  send_bytes(ip, suboption_bytes(TELOPT_COMPRESS2, ""));
  set_output_compression(ip, true);
}

} // namespace

void offer_telnet_options(interactive *ip, bool after_exec) {
  object *ob = ip->ob;
  uint8_t wanted = 0;
  if (function_exists("window_size", ob)) wanted |= BIT_NAWS;
  if (function_exists("terminal_type", ob)) wanted |= BIT_TTYPE;
  if (function_exists("gmcp", ob)) wanted |= BIT_GMCP;
  if (master_ob && function_exists("mssp", master_ob)) wanted |= BIT_MSSP;
  if (compress_output) wanted |= BIT_COMPRESS2;
  if (!wanted && !ip->options) return;
  if (!ip->options) ip->options = new telnet_options{};
  telnet_options *o = ip->options;
  o->wanted |= wanted;
  // Compression ends with the connection's owner; the new owner's output starts a new
  // compressed stream.
  if (after_exec && stream_compressing(ip->stream)) {
    set_output_compression(ip, false);
    start_compression(ip);
  }
  static const unsigned char order[] = {TELOPT_MSSP, TELOPT_COMPRESS2, TELOPT_NAWS, TELOPT_TTYPE, TELOPT_GMCP};
  for (unsigned char option : order) {
    uint8_t bit = option_bit(option);
    if (!(wanted & bit) || (o->offered & bit) || (o->enabled & bit)) continue;
    o->offered |= bit;
    o->awaiting |= bit;
    send_bytes(ip, command_bytes(client_side(bit) ? TELNET_DO : TELNET_WILL, option));
  }
  if (!after_exec) return;
  // What the client told the old owner, the new one hears now.
  if ((wanted & o->enabled & BIT_NAWS) && o->width) apply_window_size(ip);
  if (!(wanted & BIT_TTYPE) || !is_user_record(ip)) return;
  std::vector<std::string> names = ip->options->ttypes; // the applies may end the connection
  for (const std::string &name : names) {
    if (!is_user_record(ip) || ip->ob != ob) return;
    apply_terminal_type(ip, name);
  }
}

void free_telnet_options(interactive *ip) {
  delete ip->options;
  ip->options = nullptr;
}

bool telnet_option_negotiate(interactive *ip, unsigned char command, unsigned char option,
                             std::string *replies) {
  telnet_options *o = ip->options;
  uint8_t bit = option_bit(option);
  if (!bit || !(o->wanted & bit)) return false;
  bool on_side = client_side(bit) ? command == TELNET_WILL || command == TELNET_WONT
                                  : command == TELNET_DO || command == TELNET_DONT;
  if (!on_side) return false;
  bool agree = command == TELNET_WILL || command == TELNET_DO;
  bool was_awaiting = o->awaiting & bit;
  o->awaiting &= static_cast<uint8_t>(~bit);
  if (agree == bool(o->enabled & bit)) return false; // no change: nothing to answer
  if (!agree) {
    o->enabled &= static_cast<uint8_t>(~bit);
    if (!was_awaiting) *replies += command_bytes(client_side(bit) ? TELNET_DONT : TELNET_WONT, option);
    o->event = bit == BIT_COMPRESS2 ? OPTION_COMPRESS_OFF : OPTION_NONE;
    return o->event != OPTION_NONE;
  }
  o->enabled |= bit;
  if (!was_awaiting) *replies += command_bytes(client_side(bit) ? TELNET_DO : TELNET_WILL, option);
  if (bit == BIT_TTYPE) {
    o->ttypes.clear();
    o->ttype_cycling = true;
    *replies += ttype_send;
  }
  o->event = bit == BIT_MSSP ? OPTION_SEND_MSSP : bit == BIT_COMPRESS2 ? OPTION_COMPRESS_ON : OPTION_NONE;
  return o->event != OPTION_NONE;
}

bool telnet_option_takes_suboption(interactive *ip, unsigned char option) {
  telnet_options *o = ip->options;
  uint8_t bit = option_bit(option);
  if (!(bit & o->enabled & (BIT_NAWS | BIT_TTYPE | BIT_GMCP))) return false;
  o->sb_option = option;
  o->sb.clear();
  o->sb_overflow = false;
  return true;
}

void telnet_option_sb_byte(interactive *ip, unsigned char c) {
  telnet_options *o = ip->options;
  if (o->sb.size() < OPTION_SB_LIMIT)
    o->sb += static_cast<char>(c);
  else
    o->sb_overflow = true;
}

bool telnet_option_sb_end(interactive *ip) {
  telnet_options *o = ip->options;
  o->event = o->sb_overflow ? OPTION_NONE : OPTION_SUBOPTION;
  return o->event != OPTION_NONE;
}

void telnet_option_event(interactive *ip) {
  telnet_options *o = ip->options;
  option_event event = o->event;
  o->event = OPTION_NONE;
  switch (event) {
  case OPTION_SUBOPTION:
    if (o->sb_option == TELOPT_NAWS) naws_received(ip);
    else if (o->sb_option == TELOPT_TTYPE) ttype_received(ip);
    else if (o->sb_option == TELOPT_GMCP) gmcp_received(ip);
    break;
  case OPTION_SEND_MSSP:
    send_mssp(ip);
    break;
  case OPTION_COMPRESS_ON:
    start_compression(ip);
    break;
  case OPTION_COMPRESS_OFF:
    set_output_compression(ip, false);
    break;
  case OPTION_NONE:
    break;
  }
}

bool send_gmcp(object *ob, const char *package, const char *data) {
  if (!is_live(ob) || !ob->interactive) return false;
  interactive *ip = ob->interactive;
  if (ip->closing || !ip->options || !(ip->options->enabled & BIT_GMCP)) return false;
  std::string payload = package;
  if (data && *data) payload += std::string(" ") + data;
  send_bytes(ip, suboption_bytes(TELOPT_GMCP, payload));
  return true;
}
