"""The efuns of values on the real driver: type tests, strings and conversions, math, and
arrays, mappings and buffers. Each test is a table of Vesk expressions and the printed
form of what each one gives; run-time errors print as their message after "*"."""
import time
import unittest
import zlib

from world import WorldCase

# Printed forms: strings quoted, arrays and mappings (keys sorted) spelled out, objects by
# their name() when they have one, the undefined zero as U; an error as its caught text
# ("*" and the message) with line breaks as "|".
SHOW = r'''
string show(mixed x) {
    int i;
    string s;
    mixed *k;
    if (undefinedp(x)) return "U";
    if (stringp(x)) return "\"" + x + "\"";
    if (pointerp(x)) {
        s = "({";
        for (i = 0; i < sizeof(x); i++) s += (i ? "," : "") + show(x[i]);
        return s + "})";
    }
    if (mapp(x)) {
        k = sort_array(keys(x), 1);
        s = "([";
        for (i = 0; i < sizeof(k); i++) s += (i ? "," : "") + show(k[i]) + ":" + show(x[k[i]]);
        return s + "])";
    }
    if (objectp(x)) return x->name() ? x->name() : file_name(x);
    if (bufferp(x)) return "<buffer " + sizeof(x) + ">";
    return x + "";
}
string err(string e) { return e ? replace_string(e, "\n", "|") : "no error"; }
'''


def crc(data):
    """The checksum the driver gives: the complement of the usual CRC-32, signed."""
    value = zlib.crc32(data) ^ 0xFFFFFFFF
    return str(value - (1 << 32) if value >= 1 << 31 else value)


class EfunsOfValues(WorldCase):
    def run_cases(self, cases, setup="", extra=""):
        """Writes show(expr) for every case (catch(...) for the error cases, written as
        "*expr") and checks each line against the table."""
        lines = []
        for expr, _ in cases:
            if expr.startswith("*"):
                lines.append('    write(err(catch(%s)) + "\\n");' % expr[1:])
            else:
                lines.append('    write(show(%s) + "\\n");' % expr)
        source = SHOW + extra + "void run() {\n" + setup + "\n".join(lines) + "\n}\n"
        self.world.write("t/cases.c", source)
        result, out = self.world.test("cases")
        got = out.splitlines()
        self.assertEqual(len(got), len(cases), result.stderr + self.world.debug_log())
        for (expr, expected), line in zip(cases, got):
            with self.subTest(expr):
                self.assertEqual(line, expected)
        # The sanitizers report leaks through the exit code.
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_type_tests(self):
        self.world.write("obj/item.c", "string name() { return \"item\"; }\n")
        master = self.world.read("secure/master.c")
        self.world.write("secure/master.c", master + r'''
object compile_object(string name) { return name == "virtual/room" ? clone_object("/obj/item") : 0; }
''')
        values = ['7', '"s"', '({ 1 })', 'this_object()', '([ 1: 2 ])', '1.5',
                  'allocate_buffer(2)', '(: "run" :)', '(: this_object(), ({ "run" }) :)',
                  '(: 0, "run" :)', '([ ])["none"]', 'never_set',
                  'find_object("/virtual/room")']
        expected = {
            "intp":        "1000000000110",
            "stringp":     "0100000000000",
            "pointerp":    "0010000000000",
            "objectp":     "0001000000001",
            "mapp":        "0000100000000",
            "floatp":      "0000010000000",
            "bufferp":     "0000001000000",
            "functionp":   "0000000120000",
            "undefinedp":  "0000000000100",
            "nullp":       "0000000000010",
            "errorp":      "0000000000000",
            "virtualp":    "0000000000001",
            "userp":       "0000000000000",
            "wizardp":     "0000000000000",
            "living":      "0000000000000",
            "interactive": "0000000000000",
            "in_edit":     "0000000000000",
            "in_input":    "0000000000000",
        }
        cases = [(" + ".join('"" + %s(%s)' % (name, v) for v in values), '"%s"' % row)
                 for name, row in expected.items()]
        self.run_cases(cases, setup='    "/virtual/room"->name();\n', extra="mixed never_set;\n")

    def test_strings_and_conversions(self):
        local = time.localtime(86400 * 200 + 3725)
        cases = [
            ('strcmp("abc", "abd")', "-1"),
            ('strcmp("b", "a")', "1"),
            ('strcmp("ab", "abc")', "-99"),
            ('strcmp("same", "same")', "0"),
            ('({ capitalize(s), s, capitalize("ab" + "c"), capitalize("1a"), capitalize("") })',
             '({"Abc","abc","Abc","1a",""})'),
            ('({ lower_case(u), u, lower_case("Mi" + "XeD 1") })', '({"abc","ABC","mixed 1"})'),
            ('({ strsrch("abcabc", "bc", 0), strsrch("abcabc", "bc", -1), strsrch("abcabc", 99, 0) })',
             "({1,4,2})"),
            ('({ strsrch("abcabc", "abc", 1), strsrch("abc", "", 0), strsrch("abc", 0, 0),'
             ' strsrch("ab", "abc", 0), strsrch("abcabc", "x", 1) })', "({3,-1,-1,-1,-1})"),
            # Occurrences overlap when counted; only those numbered first to last are
            # replaced, and the scan goes on after each replaced one.
            ('({ replace_string("aaaa", "aa", "b"), replace_string("aaaa", "aa", "b", 2, 2),'
             ' replace_string("aaaa", "aa", "b", 3, 3), replace_string("aaaa", "aa", "b", 1) })',
             '({"bb","aba","aab","baa"})'),
            ('({ replace_string("abcabc", "c", "", 0), replace_string("hello", "xyz", "q"),'
             ' replace_string("", "a", "b"), replace_string("ab", "", "x"), replace_string("ab", "b", "xyz", 2, 1) })',
             '({"abab","hello","","ab","ab"})'),
            ('*strsrch("abc", "b", "x")', '*Bad argument 3 to strsrch()|Expected: number Got: "x".|'),
            ('({ crc32("abc"), crc32(""), crc32(allocate_buffer(0)), crc32(allocate_buffer(3)) })',
             "({%s,%s,%s,%s})" % (crc(b"abc"), crc(b""), crc(b""), crc(b"\0\0\0"))),
            # Bit strings: six bits a character, " " none set, "_" all six.
            ('({ set_bit("", 7), set_bit("!!!", 0), set_bit("   ", 13), set_bit("(", 0) })',
             '({" "","!!!","  "",")"})'),
            ('({ test_bit(set_bit("", 7), 7), test_bit(set_bit("", 7), 6), test_bit("!", 0),'
             ' test_bit("!", -1), test_bit("?", -5), test_bit("!", 6) })', "({1,0,1,0,0,0})"),
            ('({ clear_bit("ab", 100), clear_bit("!", -1), clear_bit("#", 1), clear_bit("#", 0) })',
             '({"ab","!","!","""})'),
            ('*set_bit("", -1)', "*set_bit: illegal (negative) arg 2|"),
            ('*set_bit("", 1201)', "*set_bit: too big bit number: 1201|"),
            ('*set_bit("~", 0)', "*Illegal bit pattern in set_bit character 0|"),
            ('*clear_bit("", 1201)', "*clear_bit: 1201 > MAX_BITS|"),
            ('*clear_bit("a~", 6)', "*Illegal bit pattern in clear_bit character 1|"),
            ('ctime(86400 * 200 + 3725)', '"%s"' % time.ctime(86400 * 200 + 3725)),
            ('localtime(86400 * 200 + 3725)', '({%d,%d,%d,%d,%d,%d,%d,%d,0,"%s"})' % (
                local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon - 1,
                local.tm_year, (local.tm_wday + 1) % 7, local.tm_yday - 1, local.tm_zone)),
            ('({ refs(a), refs(allocate_buffer(3)), refs(5), refs("s") })', "({2,0,-1,-1})"),
            ('({ random(0), random(-5), random(1), random(10) >= 0 && random(10) < 10 })',
             "({0,0,0,1})"),
            ('({ sprintf("%d-%s|%5s|", 5, "x", "ab"), sprintf("plain") })',
             '({"5-x|   ab|","plain"})'),
            ('({ crypt("hello", "ab"), crypt("hello", "abXYZ"), crypt("swordfish", "abl0JrMf6tlhw") })',
             '({"abl0JrMf6tlhw","abl0JrMf6tlhw","abIudS3O2Umpc"})'),
            # A salt too short to use gives a random one from letters, "." and "/"; the
            # hash then verifies against itself.
            ('({ random_salt_ok(0), random_salt_ok("a"), random_salt_ok("") })', "({1,1,1})"),
            ('({ uptime() >= 0, stringp(query_load_average()) })', "({1,1})"),
        ]
        extra = r'''
int random_salt_ok(mixed salt) {
    string h, alphabet;
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ./";
    h = crypt("secret", salt);
    return strlen(h) == 13 && strsrch(alphabet, h[0], 0) >= 0 && strsrch(alphabet, h[1], 0) >= 0
        && crypt("secret", h) == h && crypt("secreT", h) != h;
}
'''
        setup = '    string s, u;\n    mixed *a, *b;\n    s = "abc";\n    u = "ABC";\n' \
                '    a = ({ 1 });\n    b = a;\n'
        self.run_cases(cases, setup=setup, extra=extra)

    def test_math(self):
        cases = [
            ("({ sqrt(6.25), pow(2.0, 10.0), exp(0.0), log(1.0) })",
             "({2.500000,1024.000000,1.000000,0.000000})"),
            ("({ floor(-1.5), ceil(-1.5), floor(2.0), ceil(2.25) })",
             "({-2.000000,-1.000000,2.000000,3.000000})"),
            ("({ cos(0.0), sin(0.0), tan(0.0), atan(1.0), asin(1.0), acos(-1.0) })",
             "({1.000000,0.000000,0.000000,0.785398,1.570796,3.141593})"),
            ("*asin(-1.5)", "*math: asin(x) with (x < -1.0)|"),
            ("*asin(1.5)", "*math: asin(x) with (x > 1.0)|"),
            ("*acos(-2.0)", "*math: acos(x) with (x < -1.0)|"),
            ("*acos(2.0)", "*math: acos(x) with (x > 1.0)|"),
            ("*sqrt(-0.5)", "*math: sqrt(x) with (x < 0.0)|"),
            ("*log(0.0)", "*math: log(x) with (x <= 0.0)|"),
            ("*log(-1.0)", "*math: log(x) with (x <= 0.0)|"),
        ]
        self.run_cases(cases)

    def test_arrays_mappings_and_buffers(self):
        self.world.write("obj/item.c", r'''
string label;
mixed k;
void set(string l, mixed kind) { label = l; k = kind; }
string name() { return label; }
mixed kind() { return k; }
int die(mixed a, mixed b) { destruct(this_object()); return 0; }
int fail() { error("item failed\n"); }
''')
        extra = r'''
int cmp(int a, int b) { return a - b; }
int rcmp(int a, int b) { return b - a; }
mixed ident(mixed x) { return x; }
int odd(int x) { return x % 2; }
int above(int x, int limit) { return x > limit; }
int twice(int x) { return 2 * x; }
int add(int x, int y) { return x + y; }
int boom(mixed x) { return 1 / (x - x); }
object item(string label, mixed kind) {
    object ob;
    ob = clone_object("/obj/item");
    ob->set(label, kind);
    return ob;
}
'''
        setup = r'''
    object a, b, c, d, gone, dier;
    mixed *arr, *items, *nums;
    mapping m, paths;
    mixed f, buf;
    nums = ({ 1, 3, 2 });
    f = (: "cmp" :);
    buf = allocate_buffer(1);
    a = item("a", "x"); b = item("b", "y"); c = item("c", "x"); d = item("d", 0);
    items = ({ a, b, 5, c, d });
    gone = item("gone", 0);
    arr = ({ gone, 0 });
    destruct(gone);
    dier = item("dier", 0);
    m = ([ "a": 1, "b": 2, "c": 3 ]);
    paths = ([ "/": 1, "/a/": 2, "/a/b/c": 3, "a/": 4 ]);
'''
        cases = [
            # member_array: same type and value (records by identity); a prefix with the flag.
            ('({ member_array("ab", ({ "abc" })), member_array("ab", ({ "abc" }), 1),'
             ' member_array(2, ({ 1, 2, 2 })), member_array(1.5, ({ 1, 1.5 })),'
             ' member_array(1, ({ "1", 1 })), member_array(({ 1 }), ({ ({ 1 }) })),'
             ' member_array(items, ({ 0, items })) })', "({-1,0,1,1,1,-1,1})"),
            ('({ member_array(0, arr), arr[0], member_array(f, ({ (: "cmp" :), f })),'
             ' member_array(buf, ({ allocate_buffer(1), buf })), member_array(1, ({ 1.0, 1 })) })',
             "({0,0,1,1,1})"),
            # sort_array: a sorted copy, by the built-in order or by a function.
            ('({ sort_array(({ 3, 1, 2 }), 1), sort_array(({ "b", "c", "a" }), -1) })',
             '({({1,2,3}),({"c","b","a"})})'),
            ('sort_array(({ 3, 1, 2, 5, 4 }), "cmp", this_object())', "({1,2,3,4,5})"),
            ('sort_array(({ 3, 1, 2 }), "rcmp", file_name(this_object()))', "({3,2,1})"),
            ('({ sort_array(nums, "rcmp", this_object()), nums })', "({({3,2,1}),({1,3,2})})"),
            ('*sort_array(({ 1 }), "cmp", 0)', "*Bad argument 3 to sort_array()|"),
            ('*sort_array(({ 1, 2, 3 }), "die", dier)', "*object used by sort_array destructed|"),
            # filter_array keeps what is not the integer 0.
            ('filter_array(({ 1, 2, 3, 4 }), "odd", this_object())', "({1,3})"),
            ('filter_array(({ 1, 2, 3, 4 }), "above", this_object(), 2)', "({3,4})"),
            ('filter_array(({ 0, 1, "", 0.0, ({ }) }), "ident", this_object())',
             '({1,"",0.000000,({})})'),
            ('filter_array(({ 1, 2 }), "nosuch", this_object())', "({})"),
            ('*filter_array(({ 1 }), "odd", 0)', "*Bad third argument to filter_array()|"),
            ('*filter_array(({ 1, 2 }), "boom", this_object())', "*Division by zero|"),
            # map_array over arrays and mappings.
            ('map_array(({ 1, 2, 3 }), "twice", this_object())', "({2,4,6})"),
            ('map_array(({ 1, 2 }), "add", file_name(this_object()), 10)', "({11,12})"),
            ('map_array(({ 1, 2 }), "nosuch", this_object())', "({0,0})"),
            ('({ map_array(m, "twice", this_object()), m })',
             '({(["a":2,"b":4,"c":6]),(["a":1,"b":2,"c":3])})'),
            ('map_array(m, "nosuch", this_object())', '(["a":1,"b":2,"c":3])'),
            ('*map_array(({ 1 }), "twice", 0)', "*Bad argument 3 to map_array()|"),
            ('*map_array(({ 1, 2 }), "die", item("dies", 0))', "*object used by map_array destructed|"),
            ('*map_array(({ 1, 2 }), "boom", this_object())', "*Division by zero|"),
            # unique_array groups objects by a function's result; 0 (or the skip value)
            # and non-objects are left out; floats never equal each other.
            ('unique_array(items, "kind")', "({({a,c}),({b})})"),
            ('unique_array(items, "kind", "x")', "({({b}),({d})})"),
            ('unique_array(({ item("f1", 1.0), item("f2", 1.0) }), "kind")', "({({f1}),({f2})})"),
            ('unique_array(({ item("n1", 7), item("s1", "7"), item("n2", 7) }), "kind")',
             "({({n1,n2}),({s1})})"),
            ('*unique_array(({ a, b }), "fail")', "*item failed|"),
            # Mappings.
            ('({ sort_array(keys(m), 1), sort_array(values(m), 1), keys(([ ])) })',
             '({({"a","b","c"}),({1,2,3}),({})})'),
            ('({ map_delete(m, "a"), map_delete(m, "none"), m })', '({0,0,(["b":2,"c":3])})'),
            ('({ match_path(paths, "/a/b/c"), match_path(paths, "/a//b/x"), match_path(paths, "/x"),'
             ' match_path(paths, "a/b"), match_path(paths, "b"), match_path(paths, "") })',
             "({3,2,1,4,U,U})"),
            ('({ match_path(([ "/": 1, "/a/": 2 ]), "/a/b/c"), match_path(([ "/a/b/c": 5 ]), "//a/b//c") })',
             "({2,5})"),
            # Buffers.
            ("({ allocate_buffer(0), allocate_buffer(3) })", "({<buffer 0>,<buffer 3>})"),
            ("*allocate_buffer(-1)", "*Illegal buffer size.|"),
            ("*allocate_buffer(400001)", "*Illegal buffer size.|"),
        ]
        self.run_cases(cases, setup=setup, extra=extra)

    def test_set_eval_limit(self):
        cases = [
            ("*set_eval_limit(-2)", "*Bad argument 1 to set_eval_limit()|"),
            ("({ set_eval_limit(0), set_eval_limit(-1) > 0, set_eval_limit(400000), set_eval_limit(0) })",
             "({500000,1,400000,400000})"),
        ]
        self.run_cases(cases)


if __name__ == "__main__":
    unittest.main()
