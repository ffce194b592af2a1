// The table of recent keys: one entry per key written in about the last second, found
// by comparing keys. Lines and keys are cut to the entry's size, which every message of
// lookupd fits. When the table is full, the entry written longest ago makes room, its
// held-back lines written out first.
#include "report.h"

#include <cstdio>
#include <cstring>

constexpr int REPORT_KEYS = 32;
constexpr size_t REPORT_LINE_SIZE = 160;
constexpr int64_t REPORT_INTERVAL_MS = 1000;

struct report_entry {
  bool used;
  char key[REPORT_LINE_SIZE];
  char last[REPORT_LINE_SIZE];  // the last line held back, without its newline
  int held;                     // lines held back since the key was last written
  int64_t written_ms;           // when a line of this key was last written
};

static report_entry entries[REPORT_KEYS];

static void copy_text(char (&to)[REPORT_LINE_SIZE], const char *from, size_t length) {
  if (length >= REPORT_LINE_SIZE) length = REPORT_LINE_SIZE - 1;
  memcpy(to, from, length);
  to[length] = '\0';
}

// Writes out what the entry holds back, however recent its last write.
static void write_held(report_entry &e, int64_t now_ms) {
  if (e.held == 0) return;
  if (e.held == 1) {
    fprintf(stderr, "%s\n", e.last);
  } else {
    fprintf(stderr, "%s (repeated %d times)\n", e.last, e.held);
  }
  e.held = 0;
  e.written_ms = now_ms;
}

static void flush_entry(report_entry &e, int64_t now_ms) {
  if (e.held > 0 && now_ms - e.written_ms >= REPORT_INTERVAL_MS) write_held(e, now_ms);
}

// The entry of `key`, or a fresh one for it, which counts as written a second ago.
static report_entry &entry_for(const char *key, int64_t now_ms) {
  report_entry *oldest = &entries[0];
  for (report_entry &e : entries) {
    if (e.used && strncmp(e.key, key, REPORT_LINE_SIZE - 1) == 0) return e;
    if (!e.used) {
      oldest = &e;
    } else if (oldest->used && e.written_ms < oldest->written_ms) {
      oldest = &e;
    }
  }
  if (oldest->used) write_held(*oldest, oldest->written_ms);
  *oldest = report_entry{};
  oldest->used = true;
  oldest->written_ms = now_ms - REPORT_INTERVAL_MS;
  copy_text(oldest->key, key, strlen(key));
  return *oldest;
}

void report_line(const char *line, const char *key, int64_t now_ms) {
  report_entry &e = entry_for(key ? key : line, now_ms);
  flush_entry(e, now_ms);
  if (now_ms - e.written_ms < REPORT_INTERVAL_MS) {
    copy_text(e.last, line, strcspn(line, "\n"));
    ++e.held;
    return;
  }
  fputs(line, stderr);
  e.written_ms = now_ms;
}

void flush_reports(int64_t now_ms) {
  for (report_entry &e : entries) {
    if (e.used) flush_entry(e, now_ms);
  }
}
