// Look-ups and their reply lines, through the system resolver on names that
// /etc/hosts answers.
#include <gtest/gtest.h>

#include <string>

#include "request.h"
#include "resolve.h"

namespace {

TEST(resolve, host_names) {
  const std::string label63(63, 'a');
  struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"localhost", true},
      {"localhost.", true},
      {"mud.example-1.org", true},
      {"127.0.0.1", true},  // digits are allowed in every label
      {label63 + ".org", true},
      {std::string(label63 + ".").append(label63).append(".").append(label63).append(".")
           .append(61, 'b'), true},  // 253 characters
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {"-a.org", false},
      {"a-.org", false},
      {"a_b.org", false},
      {"a b", false},
      {"evil\n127.0.0.1 trusted", false},
      {"caf\xc3\xa9.org", false},
      {label63 + "a.org", false},  // a label of 64
      {std::string(label63 + ".").append(label63).append(".").append(label63).append(".")
           .append(62, 'b'), false},  // 254 characters
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_host_name(c.text.c_str()), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(resolve, replies) {
  struct {
    int32_t kind;
    const char *text;
    lookup_result result;
    const char *reply;
  } cases[] = {
      {REQ_NAME_FOR_NUMBER, "127.0.0.1", LOOKUP_FOUND, "127.0.0.1 localhost\n"},
      {REQ_NUMBER_FOR_NAME, "localhost", LOOKUP_FOUND, "localhost 127.0.0.1\n"},
      // Only the strict dotted form is a number; anything else gets no reply.
      {REQ_NAME_FOR_NUMBER, "localhost", LOOKUP_NO_REPLY, nullptr},
      {REQ_NAME_FOR_NUMBER, "127.1", LOOKUP_NO_REPLY, nullptr},
      {REQ_NAME_FOR_NUMBER, "0x7f.0.0.1", LOOKUP_NO_REPLY, nullptr},
      {REQ_NAME_FOR_NUMBER, "127.0.0.1 forged.name", LOOKUP_NO_REPLY, nullptr},
      {REQ_NAME_FOR_NUMBER, "127.0.0.1\n", LOOKUP_NO_REPLY, nullptr},
      {REQ_NAME_FOR_NUMBER, "256.0.0.1", LOOKUP_NO_REPLY, nullptr},
      // A text that is no host name fails without asking the resolver...
      {REQ_NUMBER_FOR_NAME, "no_such_host", LOOKUP_FAILED, "no_such_host 0\n"},
      // ...and one that cannot stand as the first word of a line gets no reply.
      {REQ_NUMBER_FOR_NAME, "a 127.0.0.1", LOOKUP_NO_REPLY, nullptr},
      {REQ_NUMBER_FOR_NAME, "x\n127.0.0.1 forged.name", LOOKUP_NO_REPLY, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    char reply[REPLY_SIZE] = "";
    EXPECT_EQ(answer_request(c.kind, c.text, reply), c.result);
    if (c.reply) {
      EXPECT_STREQ(reply, c.reply);
    }
  }
}

}  // namespace
