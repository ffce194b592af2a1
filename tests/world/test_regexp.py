"""The regexp efun on the real driver: which strings it selects, the message of every
pattern it refuses, the word anchors at the edges of the text, and runaway patterns that
must end within the evaluation budget instead of freezing or crashing the driver."""
import resource
import unittest

from world import WorldCase

# show() prints an array of strings as ({a,b}), anything else as itself; big() is a pattern
# too long to compile.
SHOW = r'''
string show(mixed x) {
    int i;
    string s;
    if (!pointerp(x)) return x + "";
    s = "({";
    for (i = 0; i < sizeof(x); i++) s += (i ? "," : "") + x[i];
    return s + "})";
}
string big() {
    string s;
    s = "xxxxxxxx";
    while (strlen(s) < 40000) s += s;
    return s;
}
'''


def vesk_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t")


class Raw(str):
    """A Vesk expression, written as it is."""


def vesk(value):
    if isinstance(value, Raw):
        return value
    return vesk_string(value) if isinstance(value, str) else str(value)


class RegexpEfun(WorldCase):
    def run_program(self, body, name="cases"):
        """Runs run() with the given body; returns what it wrote, the processor time the
        driver took, and the driver's result."""
        self.world.write("t/%s.c" % name, SHOW + "void run() {\n" + body + "}\n")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        result, out = self.world.test(name)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        # The sanitizers report leaks through the exit code.
        self.assertEqual(result.returncode, 0, result.stderr)
        return out, cpu

    def check_selections(self, cases):
        """cases: (strings, pattern, expected output); each regexp call writes its result
        after whatever message the pattern produced."""
        body = "".join('    write(show(regexp(({ %s }), %s)) + "\\n");\n'
                       % (", ".join(vesk(s) for s in strings), vesk(pattern))
                       for strings, pattern, _ in cases)
        out, _ = self.run_program(body)
        expected = "".join(e + "\n" for _, _, e in cases)
        self.assertEqual(out, expected)

    def test_selection(self):
        self.check_selections([
            (["abc", "xbz"], "b", "({abc,xbz})"),
            (["abc", "xbz"], "^a", "({abc})"),
            # Non-strings are skipped, the order is kept.
            (["b1", 5, "a", Raw('({ "b" })'), "b2"], "b", "({b1,b2})"),
            ([], "(", "({})"),
            (["abc"], "x", "({})"),
            (["x", ""], "", "({x,})"),
            # Escapes and literal characters.
            (["a\tb", "atb"], "a\\tb", "({a\tb})"),
            (["a.b", "axb"], "a\\.b", "({a.b})"),
            (["(a)", "a"], "\\(a\\)", "({(a)})"),
            (["a{2}", "aa"], "a{2}", "({a{2}})"),
            # Alternation, sets, closures and anchors.
            (["cat", "dog", "cow"], "cat|dog", "({cat,dog})"),
            (["a1", "b2", "c-"], "^[a-b][0-9]$", "({a1,b2})"),
            (["ab", "xy", "b"], "^[^a-b]", "({xy})"),
            (["ac", "abbc", "adc"], "ab*c", "({ac,abbc})"),
            (["ac", "abbc"], "ab+c", "({abbc})"),
            (["ac", "abc", "abbc"], "^ab?c$", "({ac,abc})"),
            (["abab", "aba"], "^(ab)+$", "({abab})"),
        ])

    def test_word_anchors(self):
        # \< at the start of the text and before a word; \> at the end of the text and
        # after a word, whatever the characters there are.
        self.check_selections([
            (["this is", "this"], "\\<is", "({this is})"),
            (["is", " is"], "^\\<is", "({is})"),
            ([" x", "x"], "^\\< ", "({ x})"),
            (["it", "it ", "its"], "it\\>", "({it,it })"),
            (["a ", "ab"], " \\>$", "({a })"),
            (["", "a"], "^\\>$", "({})"),
            (["_a1", "-a1"], "\\<a1", "({-a1})"),
        ])

    def test_refused_patterns(self):
        self.check_selections([
            (["a"], "a\\{2\\}", "ed: sorry, unimplemented operator\n0"),
            (["a"], "a\\}", "ed: sorry, unimplemented operator\n0"),
            (["a"], Raw("big()"), "ed: regexp too big\n0"),
            (["a"], "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "ed: too many ()\n0"),
            (["a"], "(a", "ed: unmatched ()\n0"),
            (["a"], "a)", "ed: unmatched ()\n0"),
            (["a"], "a\\", "ed: junk on end\n0"),
            (["a"], "(a*)*b", "ed: *+ operand could be empty\n0"),
            (["a"], "(|a)+", "ed: *+ operand could be empty\n0"),
            (["a"], "a**", "ed: nested *?+\n0"),
            (["a"], "a+?", "ed: nested *?+\n0"),
            (["a"], "[z-a]", "ed: invalid [] range\n0"),
            (["a"], "[abc", "ed: unmatched []\n0"),
            (["a"], "*a", "ed: * follows nothing\n0"),
            (["a"], "x|+a", "ed: + follows nothing\n0"),
            (["a"], "(?a)", "ed: ? follows nothing\n0"),
        ])

    def test_ordinary_patterns_cost_one_unit_per_string(self):
        # 10,000 lines of 60 characters: the matching itself stays within its free
        # allowance, so the call costs about what the efun charges per string.
        out, _ = self.run_program(r'''
    string *lines;
    int i, before, after, n;
    lines = allocate(10000);
    for (i = 0; i < 10000; i++)
        lines[i] = "the quick brown fox " + i + " jumps over the lazy dog and the cat";
    before = set_eval_limit(-1);
    n = sizeof(regexp(lines, "([a-z]+) ([0-9]+)"));
    after = set_eval_limit(-1);
    write(n + " " + (before - after < 12000) + "\n");
''')
        self.assertEqual(out, "10000 1\n")

    def test_runaway_patterns_end_in_the_budget(self):
        a30 = "a" * 30
        cases = [
            # Exponential backtracking: the budget runs out, and the error is caught.
            ('({ "%sbc" })' % a30, "(a|a)*c", "*Too long evaluation. Execution aborted.\n"),
            ('({ "b%s" })' % a30, "(a+)+b", "*Too long evaluation. Execution aborted.\n"),
            # A closure that takes the whole run and gives it back one by one.
            ('({ s })', "[a-z]*a[0-9]", "*Too long evaluation. Execution aborted.\n"),
            # The text is long, the choice points are many; none of it on the C++ stack.
            ('({ s[1..strlen(s) - 1] + "y" })', "(x)*y", "({" + "x" * 20 + "})\n"),
            ('({ s })', "^((((x))))*$", "ed: backtrack stack overflow\n0\n"),
        ]
        for i, (strings, pattern, expected) in enumerate(cases):
            with self.subTest(pattern):
                # One evaluation each: after the budget has run out, nothing more runs in it.
                out, cpu = self.run_program(r'''
    string s, e;
    mixed r;
    int i;
    s = "";
    for (i = 0; i < 2000; i++) s += "%s";
    e = catch(r = regexp(%s, %s));
    if (e) write(e);
    else write(pointerp(r) ? show(({ r[0][0..19] })) + "\n" : r + "\n");
''' % (("a" if "[a-z]" in pattern else "x") * 100, strings,
       vesk_string(pattern)), name="runaway%d" % i)
                self.assertEqual(out, expected)
                # A freeze would take minutes; this bound holds on a slow machine under
                # the sanitizers.
                self.assertLess(cpu, 30)


if __name__ == "__main__":
    unittest.main()
