// Domain and author statistics: owners of new objects, the counters and the array hook,
// set_author, the hourly decay, the statistics files and the reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/instrs.h"
#include "compiler/test_env.h"
#include "core/config.h"
#include "core/main.h"
#include "core/rc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/mapping.h"
#include "world/mudlib_stats.h"
#include "world/object.h"
#include "world/uid.h"
#include "world_fixture.h"

namespace {

// The pointer to s is stored as it is, not copied, so s must stay alive for as long as the value
// is used.
svalue text(const char *s) { return {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(s)}}; }
svalue number(int n) { return {T_NUMBER, 0, {.number = n}}; }

// Walks the next links and counts the entries. An empty list (null) gives 0. The tests use it to
// see whether a call made a new domain or author entry or reused an old one.
int count_entries(const statgroup *list) {
  int n = 0;
  for (; list; list = list->next) n++;
  return n;
}

// Every test starts and ends with cleared statistics and one object, me, which has no program.
// TearDown clears current_object and master_ob because many tests set them. It also checks that
// the efun calls left the stack pointer where it started.
class Stats : public ::testing::Test {
protected:
  void SetUp() override {
    compiler_test_setup();
    copy_config_settings();
    // Clearing first keeps entries left by another test out of count_entries and out of the saved
    // files.
    clear_mudlib_stats();
    saved_sp = sp;
    me = make_test_object("d/castle/gate", nullptr);
  }
  void TearDown() override {
    current_object = nullptr;
    master_ob = nullptr;
    release_test_object(me);
    clear_mudlib_stats();
    EXPECT_EQ(sp, saved_sp);
    // The directory is removed only if the test asked temp_dir for one.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // A fresh directory for statistics files.
  const char *temp_dir() {
    // mkdtemp fills in the XXXXXX of the local buffer in place, so the result is copied into dir
    // before the buffer goes out of scope.
    char pattern[] = "/tmp/orvik-stats-XXXXXX";
    dir = mkdtemp(pattern);
    return dir.c_str();
  }
  // The number stored under `key` in m.
  static int field(mapping *m, const char *key) {
    // A field that is not a number is reported as a failure that names the key, and the number
    // member is still read.
    svalue k = text(key);
    svalue *v = find_in_mapping(m, &k);
    EXPECT_EQ(v->type, T_NUMBER) << key;
    return v->u.number;
  }

  svalue *saved_sp = nullptr;
  object *me = nullptr;
  std::string dir;
};

TEST_F(Stats, OwnersOfObjectsMadeWithoutAMaster) {
  // Nothing running, no master, no root author yet: domain NONAME, no author.
  object *ob = make_test_object("std/room", nullptr);
  init_stats_for_object(ob);
  ASSERT_NE(ob->stats[STAT_DOMAIN], nullptr);
  EXPECT_STREQ(ob->stats[STAT_DOMAIN]->name, "NONAME");
  EXPECT_EQ(ob->stats[STAT_AUTHOR], nullptr);
  EXPECT_EQ(ob->stats[STAT_DOMAIN]->objects, 1);
  // Removing the object brings the NONAME count back to 0. The entry itself stays and is reached
  // again through ob->stats.
  remove_stats_for_object(ob);
  EXPECT_EQ(ob->stats[STAT_DOMAIN]->objects, 0);

  // Without a master, even a running object with a user id gives NONAME, and the author
  // is the root author.
  set_root_author("Root");
  me->uid = add_uid("castle");
  current_object = me;
  init_stats_for_object(ob);
  EXPECT_STREQ(ob->stats[STAT_DOMAIN]->name, "NONAME");
  EXPECT_EQ(ob->stats[STAT_AUTHOR], root_author);
  EXPECT_EQ(root_author->objects, 1);
  // The second init reused the existing NONAME entry: the list still holds one domain.
  EXPECT_EQ(count_entries(domains), 1);
  release_test_object(ob);
}

TEST_F(Stats, DomainAndAuthorFromTheMastersAnswers) {
  set_backbone_domain("Backbone");
  svalue castle_name = text("castle");
  me->stats[STAT_DOMAIN] = domain_for_answer(&castle_name);
  statgroup *castle = me->stats[STAT_DOMAIN];
  ASSERT_NE(castle, nullptr);
  // castle was the only entry made through domain_for_answer so far, and it heads the list.
  EXPECT_EQ(domains, castle) << "new entries go to the front";
  current_object = me;

  // None of these answers names a new domain: zero, the running object's own domain name, the
  // backbone domain's name, and non-string values. Each of them gives the running object's domain,
  // castle.
  svalue answers[] = {number(0), text("castle"), text("Backbone"), number(7), {T_FLOAT, 0, {.real = 1.5}}};
  for (const svalue &a : answers) EXPECT_EQ(domain_for_answer(&a), castle) << "type " << a.type;
  svalue tower = text("tower");
  statgroup *made = domain_for_answer(&tower);
  EXPECT_STREQ(made->name, "tower");
  // Asking again for the same name returns the same entry, and no duplicate is added.
  EXPECT_EQ(domain_for_answer(&tower), made);
  EXPECT_EQ(count_entries(domains), 3);

  // A null answer raises a vesk_error whose text says the master has no domain_file.
  EXPECT_THROW(domain_for_answer(nullptr), vesk_error);
  EXPECT_STREQ(error_text, "*No function 'domain_file' in master ob!\n");

  // Only a string answer makes or finds an author entry. Zero, any other number and a null answer
  // give no author, and none of them raises an error.
  svalue wiz = text("wiz"), zero = number(0), other = number(3);
  EXPECT_STREQ(author_for_answer(&wiz)->name, "wiz");
  EXPECT_EQ(author_for_answer(&zero), nullptr);
  EXPECT_EQ(author_for_answer(&other), nullptr);
  EXPECT_EQ(author_for_answer(nullptr), nullptr);
}

TEST_F(Stats, CountersAndContainerCharges) {
  svalue d = text("castle"), a = text("wiz");
  me->stats[STAT_DOMAIN] = domain_for_answer(&d);
  me->stats[STAT_AUTHOR] = author_for_answer(&a);
  statgroup *domain = me->stats[STAT_DOMAIN], *author = me->stats[STAT_AUTHOR];

  // add_moves and the other counters charge both slots of the stats pair. only_domain has a null
  // author slot, so only the domain grows: the domain ends with moves 3 + 10 = 13 and the author
  // with 3.
  add_moves(me->stats, 3);
  add_heart_beats(me->stats, 2);
  add_errors(me->stats, 1);
  add_objects(me->stats, 1);
  statgroup *only_domain[2] = {domain, nullptr};
  add_moves(only_domain, 10);
  EXPECT_EQ(domain->moves, 13);
  EXPECT_EQ(author->moves, 3);
  EXPECT_EQ(author->heart_beats, 2);
  EXPECT_EQ(author->errors, 1);
  EXPECT_EQ(domain->objects, 1);

  // Arrays and mappings made while the object runs are charged to its owners while
  // they live: elements for arrays, two per mapping entry.
  current_object = me;
  array *v = allocate_array(10);
  mapping *m = allocate_mapping(4);
  for (int i = 0; i < 3; i++) {
    svalue key = number(i);
    *find_for_insert(m, &key, 0) = number(i);
  }
  current_object = nullptr;
  EXPECT_EQ(domain->size_array, 16);
  EXPECT_EQ(author->size_array, 16);
  free_vector(v);
  free_mapping(m);
  EXPECT_EQ(domain->size_array, 0);
  EXPECT_EQ(author->size_array, 0);

  // Counters wrap like the language's integers.
  domain->errors = INT_MAX;
  // INT_MAX + 1 wraps to INT_MIN.
  add_errors(only_domain, 1);
  EXPECT_EQ(domain->errors, INT_MIN);
}

TEST_F(Stats, SetAuthorMovesTheObjectCount) {
  svalue a = text("first");
  me->stats[STAT_AUTHOR] = author_for_answer(&a);
  add_objects(me->stats, 1);
  statgroup *first = me->stats[STAT_AUTHOR];
  current_object = me;

  object *master = make_test_object("secure/master", nullptr);
  master_ob = master;
  // With a master present, set_author replaces the author entry and moves the object count from
  // first (1 to 0) to second (0 to 1).
  set_author("second");
  statgroup *second = me->stats[STAT_AUTHOR];
  EXPECT_STREQ(second->name, "second");
  EXPECT_EQ(first->objects, 0);
  EXPECT_EQ(second->objects, 1);

  // Without a master the object loses its author, and the author the object.
  master_ob = nullptr;
  // No entry named third is made.
  set_author("third");
  EXPECT_EQ(me->stats[STAT_AUTHOR], nullptr);
  EXPECT_EQ(second->objects, 0);

  // A destructed object has been counted out already.
  master_ob = master;
  me->stats[STAT_AUTHOR] = second;
  me->flags |= O_DESTRUCTED;
  // The object stays with second, and no entry is made for fourth. The two authors are first and
  // second.
  set_author("fourth");
  EXPECT_EQ(me->stats[STAT_AUTHOR], second);
  EXPECT_EQ(count_entries(authors), 2);
  release_test_object(master);
}

TEST_F(Stats, ErrorsInAFileChargeOnlyExistingEntries) {
  svalue d = text("castle");
  statgroup *castle = domain_for_answer(&d);
  // Charging errors by name touches only entries that already exist. castle gets 2. No author
  // called nobody and no domain called tower is made, and a null author name is accepted.
  add_errors_to_named("castle", "nobody", 2);
  add_errors_to_named("tower", nullptr, 5);
  EXPECT_EQ(castle->errors, 2);
  EXPECT_EQ(count_entries(domains), 1) << "no entry made for tower";
  EXPECT_EQ(count_entries(authors), 0);
}

// The table holds one hour's decay: moves × 0.99 and heart beats × 0.9, truncated toward zero. For
// example, 1000 becomes 990 and then 980 (980.1), and 1000 becomes 900 and then 810. Negative
// values truncate toward zero too: -5 becomes -4 (-4.5) and then -3 (-3.6). Small values fall to
// 0: 1 × 0.99 gives 0.
TEST_F(Stats, HourlyDecay) {
  svalue d = text("castle");
  statgroup *e = domain_for_answer(&d);
  struct {
    int32_t moves, heart_beats;
    int32_t moves1, heart_beats1, moves2, heart_beats2;
  } cases[] = {
      {1000, 1000, 990, 900, 980, 810},
      {INT_MAX, INT_MAX, 2126008810, 1932735282, 2104748721, 1739461753},
      {-1000, -5, -990, -4, -980, -3},
      {1, 9, 0, 8, 0, 7},
  };
  for (const auto &c : cases) {
    // The loop relies on clear_mudlib_stats resetting the schedule as well. Otherwise the previous
    // case's next decay, at 107200 + 3600, would block the checks at 103600.
    clear_mudlib_stats();
    e = domain_for_answer(&d);
    svalue w = text("wiz");
    statgroup *author = author_for_answer(&w);
    e->moves = author->moves = c.moves;
    e->heart_beats = author->heart_beats = c.heart_beats;
    e->errors = 50;
    current_time = 100000;
    mudlib_stats_decay(); // schedules the first decay an hour ahead
    // 3599 seconds after scheduling nothing happens. At exactly 3600 seconds the decay runs.
    current_time += 3599;
    mudlib_stats_decay();
    EXPECT_EQ(e->moves, c.moves) << "nothing before the hour";
    current_time += 1;
    mudlib_stats_decay();
    EXPECT_EQ(e->moves, c.moves1);
    EXPECT_EQ(e->heart_beats, c.heart_beats1);
    EXPECT_EQ(author->moves, c.moves1);
    // A second call in the same second does not decay again.
    mudlib_stats_decay();
    EXPECT_EQ(e->moves, c.moves1) << "once per hour";
    current_time += 3600;
    mudlib_stats_decay();
    EXPECT_EQ(e->moves, c.moves2);
    EXPECT_EQ(e->heart_beats, c.heart_beats2);
    // Errors are not decayed.
    EXPECT_EQ(e->errors, 50);
  }
  // Puts the clock back for other tests.
  current_time = 0;
}

// The names cover blanks, control bytes, backslashes, an empty name and non-ASCII bytes, and the
// values reach INT_MAX and INT_MIN. Only moves and heart beats are stored: the 99s written into
// the other counters come back as 0.
TEST_F(Stats, FilesKeepMovesAndHeartBeatsOfAnyName) {
  struct {
    const char *name;
    int32_t moves, heart_beats;
  } entries[] = {
      {"castle", 5, 7},        {"with blank", -3, 0},   {"line\nend", INT_MAX, INT_MIN},
      {"back\\slash", 1, 2},   {"tab\there\r", 3, 4},   {"", 8, 9},
      {"\\-", 10, 11},         {"\x7f\x01\xc3\xa9", 12, 13},
  };
  for (const auto &e : entries) {
    svalue name = text(e.name);
    statgroup *g = author_for_answer(&name);
    g->moves = e.moves;
    g->heart_beats = e.heart_beats;
    g->errors = g->objects = g->size_array = 99;
  }
  svalue d = text("Domain One");
  domain_for_answer(&d)->moves = 42;

  const char *path = temp_dir();
  // stderr is captured so that any warning from saving or restoring fails the test.
  testing::internal::CaptureStderr();
  save_stat_files_in(path);
  clear_mudlib_stats();
  restore_stat_files_from(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(count_entries(authors), 8);
  for (const auto &e : entries) {
    mapping *m = get_author_stats(e.name);
    ASSERT_NE(m, nullptr) << e.name;
    EXPECT_EQ(field(m, "moves"), e.moves) << e.name;
    EXPECT_EQ(field(m, "heart_beats"), e.heart_beats) << e.name;
    EXPECT_EQ(field(m, "errors"), 0);
    EXPECT_EQ(field(m, "objects"), 0);
    EXPECT_EQ(field(m, "array_size"), 0);
    free_mapping(m);
  }
  mapping *m = get_domain_stats("Domain One");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(field(m, "moves"), 42);
  free_mapping(m);

  // A plain name is written as it always was: one line of name, moves, heart beats.
  std::ifstream in(std::string(path) + "/author_stats");
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The leading newline makes sure "castle 5 7" is a whole line. Eight newlines for eight authors
  // show that names containing a newline or CR are written escaped, not raw.
  EXPECT_NE(contents.find("\ncastle 5 7\n"), std::string::npos) << contents;
  EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 8);
}

// Eleven lines are rejected: only_name, two, four, letters, big, small, bad\q, short\12, nul\000,
// the raw NUL and the 5,000,000-character name. Blank and whitespace-only lines are skipped
// without being counted. Extra blanks, tabs and a trailing CR around the fields are accepted.
TEST_F(Stats, HandEditedFileSkipsBadLines) {
  const char *path = temp_dir();
  std::string long_name(5000000, 'x');
  std::ostringstream file;
  file << "good 1 2\n"
       << "\n   \t\n"
       << "  spaced\t 3   4  \n"
       << "crlf 5 6\r\n"
       << "good 7 8\n" // a later line for the same name wins
       << "only_name\n"
       << "two 1\n"
       << "four 1 2 3\n"
       << "letters a b\n"
       << "big 2147483648 1\n"
       << "small -2147483649 1\n"
       << "edge -2147483648 2147483647\n"
       << "bad\\q 1 2\n"
       << "short\\12 1 2\n"
       << "nul\\000 1 2\n"
       << "raw" << '\0' << "nul 1 2\n"
       << long_name << " 1 2\n"
       << "last 9 10"; // no final newline
  {
    // Binary mode writes the CR and NUL bytes to the file unchanged.
    std::ofstream out(std::string(path) + "/domain_stats", std::ios::binary);
    out << file.str();
  }
  testing::internal::CaptureStderr();
  restore_stat_files_from(path);
  std::string messages = testing::internal::GetCapturedStderr();
  // A missing author file only warns, and the domain file is still loaded.
  EXPECT_EQ(messages,
            "*Warning: skipped 11 bad lines in stat file domain_stats.\n"
            "*Warning: unable to open stat file author_stats for reading.\n");

  struct {
    const char *name;
    int moves, heart_beats;
  } kept[] = {{"good", 7, 8}, {"spaced", 3, 4}, {"crlf", 5, 6}, {"edge", INT_MIN, INT_MAX}, {"last", 9, 10}};
  EXPECT_EQ(count_entries(domains), 5);
  for (const auto &k : kept) {
    mapping *m = get_domain_stats(k.name);
    ASSERT_NE(m, nullptr) << k.name;
    EXPECT_EQ(field(m, "moves"), k.moves) << k.name;
    EXPECT_EQ(field(m, "heart_beats"), k.heart_beats) << k.name;
    free_mapping(m);
  }
}

TEST_F(Stats, UnwritableFileKeepsTheOldOne) {
  const char *path = temp_dir();
  svalue d = text("castle");
  domain_for_answer(&d)->moves = 1;
  testing::internal::CaptureStderr();
  save_stat_files_in(path);
  ASSERT_EQ(testing::internal::GetCapturedStderr(), "");

  // Blocking the temporary file makes the next save fail before the old file is touched.
  std::filesystem::create_directory(std::string(path) + "/domain_stats.new");
  // castle is the only domain, so it heads the list.
  domains->moves = 2;
  testing::internal::CaptureStderr();
  save_stat_files_in(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*Error: unable to open stat file domain_stats for writing.\n");
  clear_mudlib_stats();
  restore_stat_files_from(path);
  ASSERT_NE(domains, nullptr);
  // The failed save left the first file in place, so the restore reads moves 1, not 2.
  EXPECT_EQ(domains->moves, 1);
}

TEST_F(Stats, ReportEfuns) {
  svalue d1 = text("castle"), d2 = text("tower");
  domain_for_answer(&d1)->moves = 4;
  domain_for_answer(&d2)->errors = 6;

  svalue missing = text("nowhere");
  push_svalue(&missing);
  // An unknown domain gives the number 0, not an empty mapping.
  f_domain_stats(1, F_DOMAIN_STATS);
  EXPECT_EQ(sp->type, T_NUMBER);
  EXPECT_EQ(sp->u.number, 0);
  pop_stack();

  push_svalue(&d1);
  f_domain_stats(1, F_DOMAIN_STATS);
  ASSERT_EQ(sp->type, T_MAPPING);
  // The stack holds the only reference. The five fields are moves, heart_beats, errors, objects
  // and array_size.
  EXPECT_EQ(sp->u.map->ref, 1u);
  EXPECT_EQ(sp->u.map->count, 5u);
  EXPECT_EQ(field(sp->u.map, "moves"), 4);
  pop_stack();

  // With no argument the result maps each domain name to its own statistics mapping.
  f_domain_stats(0, F_DOMAIN_STATS);
  ASSERT_EQ(sp->type, T_MAPPING);
  mapping *all = sp->u.map;
  EXPECT_EQ(all->count, 2u);
  svalue *tower = find_in_mapping(all, &d2);
  ASSERT_EQ(tower->type, T_MAPPING);
  EXPECT_EQ(field(tower->u.map, "errors"), 6);
  pop_stack();

  // With no authors at all the result is an empty mapping, not 0.
  f_author_stats(0, F_AUTHOR_STATS);
  ASSERT_EQ(sp->type, T_MAPPING);
  EXPECT_EQ(sp->u.map->count, 0u);
  pop_stack();

  // set_author through its efun, with a master present.
  object *master = make_test_object("secure/master", nullptr);
  master_ob = master;
  current_object = me;
  svalue name = text("wiz");
  push_svalue(&name);
  // With a master present the efun makes the wiz entry and counts me in it.
  f_set_author(1, F_SET_AUTHOR);
  pop_stack();
  ASSERT_NE(me->stats[STAT_AUTHOR], nullptr);
  EXPECT_EQ(me->stats[STAT_AUTHOR]->objects, 1);
  master_ob = nullptr;
  release_test_object(master);
}

} // namespace
