"""What one expression may make or write, on the real driver: a string result longer than
the maximum string length (200,000 here) is refused before it is built, a trace back is
bounded, and long runs of string literals compile in time linear in their length.

Each guard is also held to a processor-time bound: far above what the run takes (a
fraction of a second under AddressSanitizer) and far below what the unguarded driver
took for it (from several seconds to a minute, and gigabytes of memory)."""
import resource
import unittest

from world import WorldCase

CPU_BOUND = 5.0  # seconds

# A 200,000-character string literal: 200 adjacent literals of 1,000 characters. A literal
# is a shared string, so an array can hold many references to it without copies.
LONG = "\n".join('"%s"' % ("0123456789" * 100) for _ in range(200))


class Limits(WorldCase):
    def run_timed(self, name, source):
        """Runs /t/<name>.c; returns the result, what it wrote, and the processor time the
        driver took."""
        self.world.write("t/%s.c" % name, source)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        result, out = self.world.test(name)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        # The sanitizers report leaks through the exit code.
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return result, out, cpu

    def test_results_too_long_are_refused_before_they_are_built(self):
        cases = [
            # replace_string: at most the maximum minus one character, else undefined.
            ('replace_string(s, "0", s)', "U"),
            ('replace_string(s, "0", "0")', "U"),
            ('strlen(replace_string(s[1..199999], "0", "0"))', "199999"),
            # implode: "String too long."
            ("implode(a, s)", "*String too long.|"),
            ('strlen(implode(({ s[0..99999], s[0..99998] }), "-"))', "200000"),
            ('implode(({ s[0..99999], s[0..99999] }), "-")', "*String too long.|"),
            # + and += stop at the maximum length.
            ('strlen(s + s)', "200000"),
            ('(1 + s)[0..1]', '10'),
            ('strlen(s[1..199999] + 2.5)', "200000"),
            ('strlen(s[1..199999] + "x")', "200000"),
            ('strlen(t += t)', "200000"),
            # Bytes made a string.
            ("read_buffer(b)", "*String too long.|"),
            ("strlen(read_buffer(b, 200000, 200000))", "200000"),
            # The formatter: a precision is checked before the C library makes its digits,
            # and a printed value no longer than the longest string is made.
            ('sprintf("%.2147483647f", 1.5)', "ERROR: (s)printf(): BUFF_SIZE overflowed... (arg 0)|"),
            ('strlen(sprintf("%.50f", 1.5))', "52"),
            ('sprintf("%O", a)', "ERROR: (s)printf(): BUFF_SIZE overflowed... (arg 0)|"),
            # The printed form in an argument error is made no longer than the error text.
            ("head(catch(strlen(a)))",
             '1999 *Bad argument 1 to strlen()|Expected: string Got: ({ /* sizeof() == 15000 */|  "01'),
        ]
        lines = []
        for expr, _ in cases:
            lines.append('    r = 0;\n    e = catch(r = %s);\n    write(show(e ? e : r) + "\\n");' % expr)
        source = r'''
string s, t;
mixed *a;
buffer b;
string show(mixed x) {
    if (undefinedp(x)) return "U";
    return stringp(x) ? replace_string(x, "\n", "|") : x + "";
}
string head(string e) { return strlen(e) + " " + e[0..81]; }
void run() {
    mixed r, e;
    int i;
    s = %s;
    t = s;
    a = allocate(15000);
    for (i = 0; i < 15000; i++) a[i] = s;
    b = allocate_buffer(400000);
    write_buffer(b, 0, s);
    write_buffer(b, 200000, s);
%s
}
''' % (LONG, "\n".join(lines))
        result, out, cpu = self.run_timed("big", source)
        got = out.splitlines()
        self.assertEqual(len(got), len(cases), result.stderr[-3000:])
        for (expr, expected), line in zip(cases, got):
            with self.subTest(expr):
                self.assertEqual(line, expected)
        self.assertLess(cpu, CPU_BOUND)

    def test_trace_backs_are_bounded(self):
        # A frame's values print 200 characters each, then "...", and 1,000 together:
        # the two arguments and three locals use that up, the last three locals print
        # as "..." alone.
        source = r'''
string s;
int fail(string text, mixed *list) {
    string l1, l2, l3, l4, l5, l6;
    l1 = s; l2 = s; l3 = s; l4 = s; l5 = s; l6 = s;
    return 1 / sizeof(text);
}
void run() {
    int i;
    s = %s;
    for (i = 0; i < 250; i++) catch(fail(s, ({ s, s })));
    write("done\n");
}
''' % LONG
        result, out, cpu = self.run_timed("trace", source)
        self.assertEqual(out, "done\n")
        cut = '"' + ("0123456789" * 20)[:199] + "..."
        array_cut = ('({ /* sizeof() == 2 */\n  "' + "0123456789" * 20)[:200] + "..."
        frame = ("arguments were (%s,%s)\nlocals were: %s,%s,%s,...,...,...\n"
                 % (cut, array_cut, cut, cut, cut))
        log = self.world.debug_log()
        self.assertEqual(log.count(frame), 250)
        self.assertEqual(result.stdout.count(frame), 250)
        # Unbounded, each stream took 350 MB.
        self.assertLess(len(log), 1000000)
        self.assertLess(len(result.stdout), 1000000)
        self.assertLess(cpu, CPU_BOUND)

    def test_long_runs_of_string_literals(self):
        # 150,000 literals joined side by side, by +, and in a case label; each result
        # is cut to the maximum string length, as the shared string table stores it.
        n = 150000
        pieces = ['"%09d|"' % i for i in range(n)]
        cases = {
            "side": " ".join(pieces),
            "sum": " + ".join(pieces),
        }
        tens = " + ".join(['"0123456789"'] * n)
        for name, expr in cases.items():
            with self.subTest(name):
                source = ('void run() {\n    string s;\n    s = %s;\n    write(strlen(s) + " " + '
                          's[0..19] + " " + s[199990..199999] + "\\n");\n}\n' % expr)
                _, out, cpu = self.run_timed(name, source)
                self.assertEqual(out, "200000 000000000|000000001| 000019999|\n")
                self.assertLess(cpu, CPU_BOUND)
        source = r'''
string s;
string which() {
    switch (s) {
    case %s: return "the long case";
    default: return "default";
    }
}
void run() {
    s = "0123456789";
    while (strlen(s) < 100000) s += s;
    s = s[0..99999];
    s += s;
    write(which() + "\n");
}
''' % tens
        _, out, cpu = self.run_timed("label", source)
        self.assertEqual(out, "the long case\n")
        self.assertLess(cpu, CPU_BOUND)


if __name__ == "__main__":
    unittest.main()
