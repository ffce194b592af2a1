// Operator messages: repeats within a second are counted, not written.
#include <gtest/gtest.h>

#include <string>

#include "report.h"

namespace {

TEST(report, repeats_within_a_second_are_counted) {
  testing::internal::CaptureStderr();
  report_line("a\n", nullptr, 0);        // written
  report_line("a\n", nullptr, 10);       // counted
  report_line("b\n", nullptr, 20);       // another line: written
  report_line("a\n", nullptr, 999);      // counted
  flush_reports(999);                    // a's second is not over
  flush_reports(1000);                   // a's count, with the last of them
  report_line("a\n", nullptr, 1500);     // counted: the count was a's line of this second
  report_line("word 1\n", "word %d\n", 1500);  // lines made from one format share a key
  report_line("word 2\n", "word %d\n", 1600);
  report_line("word 3\n", "word %d\n", 1700);
  report_line("a\n", nullptr, 3000);     // the one held back goes out as it is; this waits
  flush_reports(3000);
  flush_reports(4000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "a\n"
            "b\n"
            "a (repeated 2 times)\n"
            "word 1\n"
            "a\n"
            "word 3 (repeated 2 times)\n"
            "a\n");
}

TEST(report, distinct_lines_are_never_held_back) {
  testing::internal::CaptureStderr();
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    report_line(line.c_str(), nullptr, 20000);
    expected += line;
  }
  flush_reports(30000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

}  // namespace
