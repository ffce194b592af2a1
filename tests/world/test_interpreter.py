"""The evaluation machine, calls and errors, seen from Vesk programs on the real driver."""
import unittest

from world import World

OPERATORS = r'''
int args(int a, int b) { return a * 10 + b; }
mapping make_map() { return ([ ]); }

void run() {
    mixed x, f;
    int i, j, n;
    float fl;
    string s;
    write(call_other(this_object(), "args", 1, 2, 3) + " " +
          call_other(this_object(), "args", 4) + "\n");
    s = "ab";
    write(s[2] + " " + catch(s[3]));
    write(catch(s[-1]));
    write(catch(x = ({ 1, 2, 3 })[5]));
    s = "hello";
    write(s[-3..-1] + "|" + s[3..1] + "|" + s[5..9] + "|" + s[-10..1] + "\n");
    i = 7; j = 2; n = -7;
    write((i / j) + " " + (n / j) + " " + (n % j) + " " + (i / 2.0) + " " + (1 << (j + 31)) + "\n");
    x = 3;
    i = 3; i += 0.5;
    fl = 1.0; fl += 2;
    write((x - 0.5) + " " + i + " " + fl + "\n");
    f = (: "run" :);
    write((f == f) + " " + (x == 3.0) + " " + ("ab" < "abc") + "\n");
    x = 0;
    write((x++) + " " + x + " " + (++x) + "\n");
    write(({ "a", "b", "c" })[0] + "\n");
    make_map()["k"] = 1;
    x = 0x7fffffff;
    write((x + 1) + " " + (-2147483647 - 1) / -1 + "\n");
}
'''

ERRORS = r'''
void run() {
    string s, err;
    mixed x;
    int i;
    s = "";
    for (i = 0; i < 3000; i++) s += "x";
    err = catch(error(s));
    write(strlen(err) + "\n");
    write(sizeof(catch(throw(({ 1, 2 })))) + "\n");
    write(catch(x = catch(error("inner\n"))) + " " + x);
    write(catch(throw(0)) + " " + catch(1) + "\n");
}
'''

BUDGET = r'''
void spin() { while (1) ; }
void run() {
    write(catch(spin()));
    write(catch(spin()));
}
'''

RECURSION = r'''
int depth;
void dive() { depth++; dive(); }
void run() {
    write(catch(dive()));
    write(depth + "\n");
    write(catch(depth = 0));
}
'''

VISIBILITY = r'''
void run() {
    object ob;
    ob = clone_object("/obj/vis");
    write(call_other(ob, "open") + " " + call_other(ob, "hidden") + " " +
          call_other(ob, "secret") + " " + ob->through() + "\n");
}
'''

VIS_OBJECT = r'''
string open() { return "open"; }
static string hidden() { return "hidden"; }
private string secret() { return "secret"; }
string through() { return hidden() + secret(); }
'''


SHADOWS = r'''
void run() {
    object target, sh;
    string before;
    target = clone_object("/obj/target");
    sh = clone_object("/obj/shadow");
    before = target->f() + " " + sh->install(target);
    write(before + " " + target->f() + " " + sh->through(target) + " " +
          (query_shadowing(sh) == target) + "\n");
}
'''

TARGET = 'string f() { return "target"; }\n'
SHADOW = r'''
string f() { return "shadow"; }
int install(object ob) { return shadow(ob, 1) == ob; }
string through(object ob) { return ob->f(); }
'''

TRACE = r'''
int c(int n) { return n / (n - 1); }
int b(int n) { return c(n) + 1; }
void run() { write(catch(b(1))); }
'''


class Interpreter(unittest.TestCase):
    def run_program(self, name, source, extra=None):
        world = World()
        try:
            for path, text in (extra or {}).items():
                world.write(path, text)
            world.write("t/%s.c" % name, source)
            result, out = world.test(name)
            return out, result.stderr + world.debug_log()
        finally:
            world.close()

    def test_operators_and_indexing(self):
        out, log = self.run_program("ops", OPERATORS)
        self.assertEqual(out,
                         "12 40\n"
                         "0 *String index out of bounds.\n*String index out of bounds.\n"
                         "*Index out of bounds\n"
                         "llo|||he\n"
                         "3 -3 -1 3.500000 2\n"
                         "2.500000 3 3.000000\n"
                         "0 1 1\n"
                         "0 1 2\n"
                         "a\n"
                         "-2147483648 -2147483648\n", log)

    def test_errors_throw_and_catch(self):
        out, log = self.run_program("errs", ERRORS)
        self.assertEqual(out, "1999\n2\n0 *inner\n0 0\n", log)

    def test_budget_and_recursion_limits(self):
        out, log = self.run_program("budget", BUDGET)
        self.assertEqual(out, "*Too long evaluation. Execution aborted.\n"
                              "run failed: *Can't catch eval cost too big error.\n", log)
        out, log = self.run_program("deep", RECURSION)
        self.assertEqual(out, "*Too deep recursion.\n26\n"
                              "run failed: *Can't catch too deep recursion error.\n", log)

    def test_shadows_route_calls_from_outside(self):
        world = World()
        try:
            world.write("secure/master.c", world.read("secure/master.c") +
                        "int valid_shadow(object ob) { return 1; }\n")
            world.write("obj/target.c", TARGET)
            world.write("obj/shadow.c", SHADOW)
            world.write("t/shadows.c", SHADOWS)
            result, out = world.test("shadows")
            self.assertEqual(out, "target 1 shadow target 1\n", result.stderr)
        finally:
            world.close()

    def test_trace_back_text(self):
        out, log = self.run_program("trace", TRACE)
        self.assertEqual(out, "*Division by zero\n")
        self.assertIn("'              b' in '           t/trace.c' ('             t/trace')line 3\n"
                      "arguments were (1)\n"
                      "'              c' in '           t/trace.c' ('             t/trace')line 2\n"
                      "arguments were (1)\n", log)

    def test_static_and_private_from_outside(self):
        out, log = self.run_program("vis", VISIBILITY, {"obj/vis.c": VIS_OBJECT})
        self.assertEqual(out, "open 0 0 hiddensecret\n", log)


if __name__ == "__main__":
    unittest.main()
