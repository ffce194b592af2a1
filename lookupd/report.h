// Operator messages: the lines lookupd writes on standard error while it serves.
//
// A client controls how often some of them come (every stray byte of junk is one
// complaint), so repeats are counted rather than written. Each line has a key: the
// line itself, or, for complaints that name a value taken from the client's bytes,
// the format they were made from. A line whose key was written less than a second
// ago is held back and counted; once that second is over, what was held back goes out
// as one line: the last of them, followed by " (repeated N times)" when there were N
// of them (N > 1). So each key takes at most one line a second, and nothing is lost
// from the counts.
#pragma once

#include <cstdint>

// Writes `line` (ending in a newline) at time `now_ms` (milliseconds of a steady
// clock), or holds it back as above. A null `key` means the line itself.
void report_line(const char *line, const char *key, int64_t now_ms);

// Writes what is held back for every key whose second is over at `now_ms`.
void flush_reports(int64_t now_ms);
