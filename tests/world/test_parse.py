"""Command parsing (parse_command) and the text services beside it (process_string,
process_value, break_string) on the real driver."""
import unittest

from world import World

# The master's lists: "thing" and "things" name every object, "old" describes every
# object; ids given to share_ids replace its ids (the array itself, not a copy). With
# logging on, every list asked (of the master or of an object) is noted.
MASTER_ADDITIONS = r'''
int logging;
string *asked, *shared_ids;
void log_lists(int on) { logging = on; asked = ({ }); }
string *query_asked() { return asked; }
void share_ids(string *ids) { shared_ids = ids; }
mixed note(string what, mixed v) { if (logging) asked += ({ what }); return v; }
mixed parse_command_id_list() { return note("M:ids", shared_ids ? shared_ids : ({ "thing" })); }
mixed parse_command_plural_id_list() { return note("M:plurals", ({ "things" })); }
mixed parse_command_adjectiv_id_list() { return note("M:adjectives", ({ "old" })); }
mixed parse_command_prepos_list() { return note("M:prepositions", ({ "in", "from", "out of" })); }
mixed parse_command_all_word() { return note("M:all", "all"); }
'''

# A thing with a label (what the tests print) and the three lists it gives. Asked for its
# ids, it first calls the hook it was given (an object and a function), or raises an
# error when told to.
ITEM = r'''
string label;
mixed ids, plurals, adjectives, hook;
int broken;
void setup(string l, mixed i, mixed p, mixed a) { label = l; ids = i; plurals = p; adjectives = a; }
void set_hook(object ob, string fun) { hook = ({ ob, fun }); }
void break_lists() { broken = 1; }
string name() { return label; }
mixed parse_command_plural_id_list() { return master()->note(label + ":plurals", plurals); }
mixed parse_command_id_list() {
    if (broken) error("no lists for " + label + "\n");
    if (hook) call_other(hook[0], hook[1], this_object());
    return master()->note(label + ":ids", ids);
}
mixed parse_command_adjectiv_id_list() { return master()->note(label + ":adjectives", adjectives); }
void live(string living_name) { enable_commands(); if (living_name) set_living_name(living_name); }
void move(mixed where) { move_object(where); }
'''

# Printed forms: strings quoted, arrays spelled out, objects by their label.
COMMON = r'''
string show(mixed x) {
    int i;
    string s;
    if (stringp(x)) return "\"" + x + "\"";
    if (objectp(x)) return x->name();
    if (pointerp(x)) {
        s = "({";
        for (i = 0; i < sizeof(x); i++) s += (i ? "," : "") + show(x[i]);
        return s + "})";
    }
    return x + "";
}
object mk(string label, mixed ids, mixed plurals, mixed adjectives) {
    object o = clone_object("/obj/item");
    o->setup(label, ids, plurals, adjectives);
    return o;
}
object alive(object o, string living_name) { o->live(living_name); return o; }
'''

# The things of the pattern cases: two balls (one also "dark red"), a box without
# plurals of its own, a bag, a marble whose id is a phrase, and two living things (a cat,
# and a dog with the living name "rex").
THINGS = r'''
    object red = mk("red", ({ "ball" }), ({ "balls" }), ({ "red", "dark red" }));
    object blue = mk("blue", ({ "ball" }), ({ "balls" }), ({ "blue" }));
    object box = mk("box", ({ "box" }), 0, 0);
    object bag = mk("bag", ({ "bag" }), ({ "bags" }), 0);
    object marble = mk("marble", ({ "red ball" }), 0, 0);
    object *room = ({ red, blue, box, bag });
    object cat = alive(mk("cat", ({ "cat" }), 0, 0), 0);
    object rex = alive(mk("rex", ({ "dog" }), 0, 0), "rex");
    mixed a, b, c;
'''

# (command, pattern, objects, expected): expected is the result and the three result
# variables, which start as "-" and keep that when nothing is stored in them.
PATTERNS = [
    # words, %s and literal and optional words
    ("look", "'look' [at] %o", "room", '0 "-" "-" "-"'),
    ("look", "'look' %s", "room", '1 "" "-" "-"'),
    ("look at box", "'look' [at] %o", "room", '1 box "-" "-"'),
    ("look box", "'look' [at] %o", "room", '1 box "-" "-"'),
    ("put red ball in box", "'put' %s 'in' %o", "room", '1 "red ball" box "-"'),
    ("get red ball from bag", "%s 'from' %o", "room", '1 "get red ball" bag "-"'),
    ("a b", "%s %s", "room", '0 "" "-" "-"'),
    ("a b c", "%s %w", "room", '0 "" "a" "-"'),
    ("get ball", "'get'", "room", '0 "-" "-" "-"'),
    ("say hi there", "'say' %w", "room", '0 "hi" "-" "-"'),
    ("say hi there", "'say' %w %s", "room", '1 "hi" "there" "-"'),
    ("take box", "'get' / 'take' %i", "room", '1 ({1,box}) "-" "-"'),
    ("grab box", "'get' / 'take' %i", "room", '0 "-" "-" "-"'),
    ("look box", "'look' %S %o", "room", '1 box "-" "-"'),
    ("look box", "'look' at %o", "room", '1 box "-" "-"'),
    ("get 5", "'get' dog", "room", '1 5 "-" "-"'),
    ("get box", "'get' %O", "room", '1 box "-" "-"'),
    # %i: counts, ordinals, "all", plurals and adjectives
    ("get all", "'get' %i", "room", '1 ({0,red,blue,box,bag}) "-" "-"'),
    ("get all balls", "'get' %i", "room", '1 ({0,red,blue}) "-" "-"'),
    ("get two balls", "'get' %i", "room", '1 ({2,red,blue}) "-" "-"'),
    ("get 2 balls", "'get' %i", "room", '1 ({2,red,blue}) "-" "-"'),
    ("get two ball", "'get' %i", "room", '0 "-" "-" "-"'),
    ("get 2", "'get' %i", "room", '0 "-" "-" "-"'),
    ("get ball", "'get' %i", "room", '1 ({1,red,blue}) "-" "-"'),
    ("get balls", "'get' %i", "room", '1 ({0,red,blue}) "-" "-"'),
    ("get second ball", "'get' %i", "room", '1 ({-2,red,blue}) "-" "-"'),
    ("get twentyfirst ball", "'get' %i", "room", '1 ({-21,red,blue}) "-" "-"'),
    ("get red ball", "'get' %i", "room", '1 ({1,red}) "-" "-"'),
    ("get dark red ball", "'get' %i", "room", '1 ({1,red}) "-" "-"'),
    ("get dark ball", "'get' %i", "room", '0 "-" "-" "-"'),
    ("get old box", "'get' %i", "room", '1 ({1,box}) "-" "-"'),
    ("get boxes", "'get' %i", "room", '1 ({0,box}) "-" "-"'),
    ("get things", "'get' %i", "room", '1 ({0,red,blue,box,bag}) "-" "-"'),
    ("get ball from bag", "'get' %i 'from' %o", "room", '1 ({1,red,blue}) bag "-"'),
    ("get second red ball from bag", "'get' %i 'from' %o", "room", '1 ({-2,red}) bag "-"'),
    ("get ball out of bag", "'get' %i %p %o", "room", '1 ({1,red,blue}) "out of" bag'),
    ("get red ball from bag", "'get' %o 'from' %o", "({ marble, bag })", '1 marble bag "-"'),
    # %l: the living objects of the list, else a living name
    ("pet cat", "'pet' %l", "({ red, cat })", '1 ({1,cat}) "-" "-"'),
    ("pet rex", "'pet' %l", "({ red, cat })", '1 rex "-" "-"'),
    ("pet rex", "'pet' %l", "({ red })", '1 rex "-" "-"'),
    ("pet ball", "'pet' %l", "({ red, cat })", '0 "-" "-" "-"'),
    ("pet dog", "'pet' %l", "({ red, cat })", '0 "-" "-" "-"'),
    # %d
    ("twenty-one", "%d", "room", '0 "-" "-" "-"'),
    ("nineth", "%d", "room", '1 -9 "-" "-"'),
    ("ninth", "%d", "room", '0 "-" "-" "-"'),
    ("-3", "%d", "room", '0 "-" "-" "-"'),
    ("12b", "%d", "room", '1 12 "-" "-"'),
    ("seventeen", "%d", "room", '1 17 "-" "-"'),
    ("ninetynine", "%D", "room", '1 99 "-" "-"'),
    ("twentieth", "%d", "room", '1 -20 "-" "-"'),
    ("all", "%d", "room", '1 0 "-" "-"'),
    ("2147483647", "%d", "room", '1 2147483647 "-" "-"'),
    # beyond the largest number: no number, and no small count either
    ("4294967297", "%d", "room", '0 "-" "-" "-"'),
    ("get 4294967298 balls", "'get' %i", "room", '0 "-" "-" "-"'),
    # doubled blanks make an empty word, which is no number
    ("get  ball", "'get' %d %w", "room", '0 "-" "-" "-"'),
    # a fourth result has no variable
    ("a b c d", "%w %w %w %w", "room", '1 "a" "b" "c"'),
    # a destructed object in the array is 0 by then
    ("put box in bag", "'put' %o 'in' %o", "with_gone", '1 box bag "-"'),
]

# (id, word in the command, the count %i gives, None when the word does not name it).
PLURALS = [
    ("knife", "knives", 0), ("knife", "knifes", None), ("leaf", "leaves", 0),
    ("dish", "dishes", 0), ("church", "churches", 0), ("bus", "buses", 0), ("box", "boxes", 0),
    ("city", "cities", 0), ("day", "days", 0), ("buy", "buys", 0),
    ("soliloquy", "soliloquies", 0), ("rose", "roses", 0), ("path", "paths", 0),
    ("corpse", "corpses", 0), ("tooth", "teeth", 0), ("foot", "feet", 0), ("man", "men", 0),
    ("woman", "women", 0), ("child", "children", 0), ("goose", "geese", 0),
    ("mouse", "mice", 0), ("moose", "mooses", None),
    ("sheep", "sheep", 1), ("sheep", "sheeps", None),  # the same word: the id answers
    ("ox", "oxes", None), ("x" * 92, "x" * 92 + "s", None),  # too short, too long
    # phrases: the word before "of", or else the last word
    ("red ball", "red balls", 0), ("red ball", "reds ball", None),
    ("pair of shoes", "pairs of shoes", 0), ("pair of shoes", "pair of shoeses", None),
]


class Parse(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.world.write("secure/master.c", self.world.read("secure/master.c") + MASTER_ADDITIONS)
        self.world.write("obj/item.c", ITEM)

    def tearDown(self):
        self.world.close()

    def run_program(self, name, body, extra=""):
        self.world.write("t/%s.c" % name, COMMON + extra + "void run() {\n" + body + "}\n")
        result, out = self.world.test(name)
        # The sanitizers report leaks through the exit code.
        self.assertEqual(result.returncode, 0, result.stderr + self.world.debug_log())
        return out, result

    def test_patterns(self):
        lines = [THINGS, '    object gone = mk("gone", ({ "box" }), 0, 0);\n'
                         '    object *with_gone = ({ gone, box, bag });\n    destruct(gone);\n']
        for command, pattern, objects, _ in PATTERNS:
            lines.append('    a = b = c = "-";\n')
            lines.append('    write(parse_command("%s", %s, "%s", a, b, c) + " " + show(a) + " " + '
                         'show(b) + " " + show(c) + "\\n");\n' % (command, objects, pattern))
        out, result = self.run_program("patterns", "".join(lines))
        got = out.splitlines()
        self.assertEqual(len(got), len(PATTERNS), result.stderr + self.world.debug_log())
        for (command, pattern, _, expected), line in zip(PATTERNS, got):
            with self.subTest(command=command, pattern=pattern):
                self.assertEqual(line, expected)

    def test_lists_are_asked_lazily_once_per_call_in_order(self):
        out, _ = self.run_program("lists", THINGS + r'''
    master()->log_lists(1);
    parse_command("", room, "%s", a);
    parse_command("x", room, "", a);
    write("empty:" + implode(master()->query_asked(), " ") + "\n");
    // %i examines every object; %o finds the bag among the lists already asked.
    master()->log_lists(1);
    parse_command("get ball from bag", room, "'get' %i 'from' %o", a, b);
    write(implode(master()->query_asked(), " ") + "\n");
    // %o stops at the first match; a new call asks again.
    master()->log_lists(1);
    parse_command("get blue ball", room, "'get' %o", a);
    write(implode(master()->query_asked(), " ") + "\n");
    // %l examines the living objects alone, and their lists serve %i after it.
    master()->log_lists(1);
    write(parse_command("pet cat with ball", ({ red, cat }), "'pet' %l 'with' %i", a, b) + " " + show(a) + "\n");
    write(implode(master()->query_asked(), " ") + "\n");
''')
        M = "M:ids M:plurals M:adjectives M:prepositions M:all "
        lists = lambda o: "%s:plurals %s:ids %s:adjectives " % (o, o, o)
        self.assertEqual(out.splitlines(), [
            "empty:",
            (M + lists("red") + lists("blue") + lists("box") + lists("bag")).strip(),
            (M + lists("red") + lists("blue")).strip(),
            "1 ({1,cat})",
            (M + lists("cat") + lists("red")).strip(),
        ])

    def test_a_list_held_elsewhere_is_read_as_it_is_when_matched(self):
        # The array of ids the master gives (first call) or the cup gives (second call) is
        # held elsewhere too. While a call asks the mug for its ids, the mug's hook makes
        # "widget" one of those ids in place: whatever examines them from then on sees it.
        out, _ = self.run_program("shared", r'''
    object cup, mug = mk("mug", ({ "mug" }), 0, 0);
    mixed a;
    mug->set_hook(this_object(), "rename");
    the_ids = ({ "thing" });
    master()->share_ids(the_ids);
    cup = mk("cup", ({ "cup" }), 0, 0);
    write(parse_command("get widget", ({ cup, mug }), "'get' %i", a) + " " + show(a) + "\n");
    master()->share_ids(0);
    the_ids = ({ "cup" });
    cup = mk("cup", the_ids, 0, 0);
    write(parse_command("get widget", ({ cup, mug }), "'get' %i / %o", a) + " " + show(a) + "\n");
''', extra=r'''
string *the_ids;
void rename(object asker) { the_ids[0] = "widget"; }
''')
        self.assertEqual(out.splitlines(), ["1 ({1,mug})", "1 cup"])

    def test_nested_parse_and_one_abandoned_by_an_error(self):
        # While the outer parse asks the box for its ids, the box's hook runs two inner
        # parses: one that succeeds, and one that an error in a list function abandons
        # (caught in the hook). The outer parse goes on with its own words, objects and
        # lists; and nothing of the abandoned one is left behind (memory_info() stays the
        # same from one round to the next, and the sanitizers see no leak).
        out, _ = self.run_program("nested", THINGS + r'''
    int round, before;
    the_bag = bag;
    the_broken = mk("broken", ({ "stone" }), 0, 0);
    the_broken->break_lists();
    box->set_hook(this_object(), "inner");
    for (round = 0; round < 3; round++) {
        if (round == 1) before = memory_info();
        a = b = "-";
        write(parse_command("put second ball in box", room, "'put' %i 'in' %o", a, b) + " " + show(a) + " " + show(b) + "\n");
    }
    write(memory_info() == before ? "same memory\n" : "memory grew\n");
''', extra=r'''
object the_bag, the_broken;
void inner(object asker) {
    mixed x;
    write("inner " + parse_command("look at old bag", ({ the_bag }), "'look' 'at' %o", x) + " " + show(x) + "\n");
    write("abandoned " + catch(parse_command("get stone", ({ the_bag, the_broken }), "'get' %i", x)));
}
''')
        round_lines = ["inner 1 bag", "abandoned *no lists for broken",
                       "1 ({-2,red,blue}) box"]
        self.assertEqual(out.splitlines(), round_lines * 3 + ["same memory"])

    def test_plurals_made_from_ids(self):
        # An object that gives ids but no plurals answers to plurals made from its ids.
        body = []
        for singular, word, _ in PLURALS:
            body.append('    o = mk("o", ({ "%s" }), 0, 0);\n    a = "-";\n' % singular)
            body.append('    write(parse_command("get %s", ({ o }), "\'get\' %%i", a) + " " + show(a) + "\\n");\n'
                        % word)
        out, _ = self.run_program("plurals", "    object o;\n    mixed a;\n" + "".join(body))
        got = out.splitlines()
        self.assertEqual(len(got), len(PLURALS))
        for (singular, word, count), line in zip(PLURALS, got):
            with self.subTest(singular=singular, word=word):
                self.assertEqual(line, '1 ({%d,o})' % count if count is not None else '0 "-"')


# process_string, process_value and break_string: (expression, printed value), with
# line breaks printed as "|". The test object's own functions: short() gives a text,
# number() a number, big() 100000 characters; /obj/teller is loaded, /obj/unloaded
# exists but is not.
TEXT_CASES = [
    ('process_string("You see @@short@@.")', '"You see a ball."'),
    ('process_string("You see @@number@@.")', '"You see @@number@@."'),
    ('process_string("no markers")', '"no markers"'),
    ('process_string("@@short")', '"a ball"'),
    ('process_string("a@@short@@b@@short@@c")', '"aa ballba ballc"'),
    ('process_string("@@pair:obj/teller|x|y@@")', '"<x,y>"'),
    ('process_string("@@pair:/obj/teller.c|x|@@!")', '"<x,>!"'),
    ('process_string("@@caller:obj/teller@@")', '"/t/text"'),
    # calls that cannot be made keep their markers beside those that could
    ('process_string("@@pair:obj/unloaded|x@@ @@missing@@ @@1x@@ @@short@@")',
     '"@@pair:obj/unloaded|x@@ @@missing@@ @@1x@@ a ball"'),
    ('process_value("pair:obj/teller|x|y")', '"<x,y>"'),
    ('process_value("pair:obj/teller")', '"<0,0>"'),
    ('process_value("number")', '7'),
    ('process_value("missing")', '0'),
    ('process_value("")', '0'),
    ('process_value("9lives")', '0'),
    ('clone_object("/obj/doomed")->try_value()', '"*object used by process_string/process_value destructed|"'),
    ('clone_object("/obj/doomed")->try_string()', '"*object used by process_string/process_value destructed|"'),
    ('break_string("aaa bbb ccc", 5)', '"aaa|bbb|ccc"'),
    ('break_string("aaa bbb ccc", 5, 2)', '"  aaa bbb|  ccc|"'),
    ('break_string("aaa bbb ccc", 5, "> ")', '"> aaa bbb|> ccc|"'),
    ('break_string("aaa bbb ccc", 5, 0)', '"aaa|bbb|ccc"'),
    ('break_string("aaa bbb ccc", 0)', '"aaa|bbb|ccc"'),
    ('break_string("aaa bbb ccc", 2, 4)', '"    aaa bbb|    ccc|"'),
    ('break_string("aaaaaaaa bb", 3, 2)', '"  aaaaaaaa|  bb|"'),
    ('break_string("aa\\nbb cc dd", 5)', '"aa|bb|cc dd"'),
    ('break_string("aaa bbb ccc", 5, 1000)', '"aaa bbb ccc"'),
    ('break_string("aaa bbb ccc", 5, 1.5)', '"aaa bbb ccc"'),
    ('break_string(7, 5)', '0'),
    # results are cut to the maximum string length (200000 in the test world)
    ('strlen(break_string(many("a\\n", 50000), 5, many(" ", 999)))', '200000'),
    ('strlen(process_string("@@big@@ @@big@@ @@big@@"))', '200000'),
]

TELLER = r'''
string pair(string a, string b) { return "<" + a + "," + b + ">"; }
string caller() { return file_name(previous_object()); }
'''

DOOMED = r'''
string short() { return "doomed"; }
string try_value() { destruct(this_object()); return catch(process_value("short")); }
string try_string() { destruct(this_object()); return catch(process_string("@@short@@")); }
'''


class TextServices(unittest.TestCase):
    def test_process_string_process_value_and_break_string(self):
        world = World()
        self.addCleanup(world.close)
        world.write("obj/teller.c", TELLER)
        world.write("obj/unloaded.c", TELLER)
        world.write("obj/doomed.c", DOOMED)
        lines = ['    write(show(%s) + "\\n");\n' % expr for expr, _ in TEXT_CASES]
        world.write("t/text.c", r'''
string show(mixed x) { return stringp(x) ? "\"" + replace_string(x, "\n", "|") + "\"" : x + ""; }
string short() { return "a ball"; }
int number() { return 7; }
string many(string s, int n) {
    string t = s;
    while (strlen(t) < n * strlen(s)) t += t;
    return t[0..n * strlen(s) - 1];
}
string big() { return many("b", 100000); }
void run() {
    call_other("/obj/teller", "__load");
''' + "".join(lines) + "}\n")
        result, out = world.test("text")
        self.assertEqual(result.returncode, 0, result.stderr)
        got = out.splitlines()
        self.assertEqual(len(got), len(TEXT_CASES), result.stderr + world.debug_log())
        for (expr, expected), line in zip(TEXT_CASES, got):
            with self.subTest(expr):
                self.assertEqual(line, expected)


if __name__ == "__main__":
    unittest.main()
