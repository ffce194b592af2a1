"""Compiled Vesk running on the machine: the constructs whose code the compiler shapes
specially (switch tables, loop shortcuts, folding, assignment order), end to end."""
import unittest

from world import World

PROGRAM = r'''
string trace = "";
int f(int n) { trace += "f"; return n; }
int g(int n) { trace += "g"; return n; }

string kind(mixed x) {
    switch (x) {
    case "apple": return "fruit";
    case "leek": case "kale": return "vegetable";
    case 0: return "nothing";
    default: return "unknown";
    }
}

string size(int n) {
    switch (n) {
    case -5..-1: return "negative";
    case 1: case 2: case 3: return "small";
    case 10..20: return "medium";
    case 1000: return "big";
    }
    return "other";
}

int dense(int n) {
    switch (n) { case 1: return 10; case 2: return 20; case 3: return 30; }
    return 0;
}

void run() {
    int i, n, s;
    int *a;
    mixed err;
    write(kind("apple") + " " + kind("kale") + " " + kind(0) + " " + kind("x") + "\n");
    write(size(-3) + " " + size(2) + " " + size(15) + " " + size(1000) + " " + size(7) + "\n");
    write(dense(2) + " " + dense(4) + "\n");
    n = 400;
    for (i = 0; i < n; i++) s += i;
    i = 5;
    while (i--) s++;
    write(s + " " + i + " " + (2 + 3 * 4) + " " + ("ab" + "cd") + "\n");
    a = ({ 0, 0, 0 });
    a[f(1)] = g(7);
    write(trace + " " + a[1] + "\n");
    err = catch(s = 1 / (n - 400));
    write(err);
    write((7 / 2) + " " + (-7 % 2) + " " + (1 << 33) + " " + (3 + 0.5) + "\n");
    for (i = 0; i < 3; i++) {
        switch (i) {
        case 1: continue;
        default: break;
        }
        trace += i;
    }
    write(trace + "\n");
}
'''


class Language(unittest.TestCase):
    def test_compiled_constructs_run(self):
        world = World()
        try:
            world.write("t/lang.c", PROGRAM)
            result, out = world.test("lang")
            self.assertEqual(out,
                             "fruit vegetable nothing unknown\n"
                             "negative small medium big other\n"
                             "20 0\n"
                             "79805 -1 14 abcd\n"
                             "gf 7\n"
                             "*Division by zero\n"
                             "3 -1 2 3.500000\n"
                             "gf02\n",
                             result.stderr + world.debug_log())
        finally:
            world.close()


class EfunOverride(unittest.TestCase):
    def test_master_allows_or_refuses(self):
        world = World()
        try:
            master = world.read("secure/master.c") + (
                'int valid_override(string file, string name) { return name != "write"; }\n')
            world.write("secure/master.c", master)
            world.write("t/ok.c", 'void run() { write(efun::strlen("abc") + "\\n"); }\n')
            world.write("obj/refused.c", 'void f() { efun::write("x"); }\n')
            world.write("t/refused.c", 'void run() { write(catch(call_other("/obj/refused", "f"))); }\n')
            self.assertEqual(world.test("ok")[1], "3\n")
            result, out = world.test("refused")
            self.assertEqual(out, "*Error in loading object\n")
            self.assertIn("obj/refused.c: Invalid simulated efunction override line 1\n", result.stderr)
        finally:
            world.close()


if __name__ == "__main__":
    unittest.main()
