// lookupd's command line and the peers it lets in.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// Checks parse_options on whole command lines and peer_allowed on addresses. parse prepends a
// program name, builds an argv from the strings and swallows the error stream so usage text stays
// out of test output, returning the parser's code. The cases show 0 for success, 1 for a wrong
// argument count and 2 for a bad port or peer list. Ports must be plain decimal from 1 to 65535,
// with leading zeros allowed. Addresses in the 127 range pass with or without a list; listed ones
// pass only when given.
int parse(std::vector<std::string> args, lookupd_options &options) {
  args.insert(args.begin(), "lookupd");
  std::vector<char *> argv;
  // data() gives a writable char pointer into args, which outlives the parse_options call.
  for (std::string &arg : args) argv.push_back(arg.data());
  testing::internal::CaptureStderr();
  int code = parse_options(int(argv.size()), argv.data(), options);
  testing::internal::GetCapturedStderr();
  return code;
}

in_addr_t address(const char *text) {
  in_addr addr;
  EXPECT_EQ(inet_pton(AF_INET, text, &addr), 1);
  return addr.s_addr;
}

TEST(options, command_lines) {
  struct {
    std::vector<std::string> args;
    int code;
    int port;
  } cases[] = {
      {{"4001"}, 0, 4001},
      {{"1"}, 0, 1},
      {{"65535"}, 0, 65535},
      {{"04001"}, 0, 4001},
      {{}, 1, 0},
      {{"4001", "127.0.0.1", "extra"}, 1, 0},
      {{"0"}, 2, 0},
      {{"65536"}, 2, 0},  // never wrapped into 16 bits
      {{"69537"}, 2, 0},
      {{"99999999999999999999"}, 2, 0},
      {{"-1"}, 2, 0},
      {{"+4001"}, 2, 0},
      {{"4001x"}, 2, 0},
      {{"port"}, 2, 0},
      {{""}, 2, 0},
      {{"4001", "10.0.0.1,10.0.0.2"}, 0, 4001},
      {{"4001", "10.0.0.1,"}, 2, 0},
      {{"4001", "10.0.0.1 10.0.0.2"}, 2, 0},
      {{"4001", "10.1"}, 2, 0},
      {{"4001", ""}, 2, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    lookupd_options options{};
    EXPECT_EQ(parse(c.args, options), c.code);
    if (c.code == 0) {
      EXPECT_EQ(options.port, c.port);
    }
  }
}

TEST(options, allowed_peers) {
  lookupd_options options{};
  ASSERT_EQ(parse({"4001", "10.0.0.1,192.168.1.20"}, options), 0);
  lookupd_options loopback_only{};
  ASSERT_EQ(parse({"4001"}, loopback_only), 0);
  struct {
    const char *peer;
    bool listed, unlisted;
  } cases[] = {
      {"127.0.0.1", true, true},
      {"127.255.0.9", true, true},
      {"10.0.0.1", true, false},
      {"192.168.1.20", true, false},
      {"10.0.0.2", false, false},
      {"128.0.0.1", false, false},
      {"0.0.0.0", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(peer_allowed(options, address(c.peer)), c.listed) << c.peer;
    EXPECT_EQ(peer_allowed(loopback_only, address(c.peer)), c.unlisted) << c.peer;
  }
}

}  // namespace
