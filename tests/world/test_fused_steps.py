"""The machine's fused steps (local, local, operator; constant, operator; the tests of ifs
and loops) against the same work done by instructions that are never fused: the budget
they are charged, where "Too long evaluation" stops them, and the errors and lines
reported from inside them."""
import re
import unittest

from world import WorldCase

# Two versions of one loop with the same instructions one for one: the first on locals and
# constants (fused), the second on globals (identifier instead of local, a global instead
# of a constant: never fused). Each runs under a budget of n and reports how far it got.
BUDGET = r'''
int ga, gb, gi, gs, g2, g7, g1000, g3;
int reached; // how far the loop got: i * 100000 + s, kept at every step

void fused_loop() {
    int a, b, i, s;
    a = 3; b = 5;
    for (i = 0; i < 1000; i++) {
        s = s + a * b;
        if (i % 2 == 0) s = s - 7;
        if (s > 1000) s = s / 3;
        while (b == i) { s++; b++; }
        reached = i * 100000 + s;
    }
}

void plain_loop() {
    ga = 3; gb = 5; gs = 0; g2 = 2; g7 = 7; g1000 = 1000; g3 = 3;
    for (gi = 0; gi < g1000; gi++) {
        gs = gs + ga * gb;
        if (gi % g2 == 0) gs = gs - g7;
        if (gs > g1000) gs = gs / g3;
        while (gb == gi) { gs++; gb++; }
        reached = gi * 100000 + gs;
    }
}

// Runs a loop under a fresh budget of n and tells how far it got.
int under_budget(string loop, int n) {
    string err;
    reached = -1;
    set_eval_limit(n);
    set_eval_limit(0);
    err = catch(call_other(this_object(), loop));
    set_eval_limit(2000000);
    set_eval_limit(0);
    return reached;
}
int fused(int n) { return under_budget("fused_loop", n); }
int plain(int n) { return under_budget("plain_loop", n); }

// The budget used by straight-line fused code, read before and after.
int used() {
    int a, b, c, before;
    a = 7; b = 3;
    before = set_eval_limit(-1);
    c = a * b;
    c = c + 2;
    c = c % 1000000;
    if (a < b) c = 0;
    if (c == 1) c = 0;
    return before - set_eval_limit(-1);
}

mapping fused_at = ([ ]), plain_at = ([ ]);

// One budget error a call-out: once one is caught, no further catch in the same piece of
// work may catch anything.
void trial_fused(int n) { fused_at[n] = fused(n); }
void trial_plain(int n) { plain_at[n] = plain(n); }
void report() {
    int n, differ;
    for (n = 100; n < 600; n++)
        if (fused_at[n] != plain_at[n]) {
            write("differ at " + n + ": " + fused_at[n] + " " + plain_at[n] + "\n");
            differ++;
        }
    write(differ + " " + fused(200000) + " " + plain(200000) + " " + used() + "\n");
    shutdown(0);
}
int run() {
    int n;
    for (n = 100; n < 600; n++) {
        call_out("trial_fused", 0, n);
        call_out("trial_plain", 0, n);
    }
    call_out("report", 1);
    return 1;
}
'''

# Errors raised where a fused step starts: each falls back to its first instruction, so
# the message and the line are those of the plain instructions.
ERRORS = r'''
int count(mixed limit) { int x; while (limit >= 100) x++; return x; }
void run() {
    int a, b, x;
    mixed s;
    a = 7; b = 0; s = "text";
    write(catch(x = a / b));
    write(catch(x = a % b));
    write(catch(x = a - s));
    write(catch(x = s * 3));
    write(catch(x = a < s ? 1 : 2));
    write(catch(count(s)));
}
'''


class FusedSteps(WorldCase):
    def test_budget_is_charged_per_instruction(self):
        # 500 budgets in a row: the fused and the plain loop stop at the same instruction
        # every time. Between the two reads of the budget: the store of the first (2), four
        # statements of 5, 5, 5 and 4 + 4 instructions (the tests fall through), and the
        # second read (3, return included).
        out = self.run_source(BUDGET)
        self.assertEqual(out, "0 99901498 99901498 28\n")

    def test_errors_keep_their_messages_and_lines(self):
        out = self.run_source(ERRORS)
        # (The lines after an error message's first stay out of what the test collects.)
        self.assertEqual(out, "*Division by zero\n"
                              "*Modulus by zero.\n"
                              "*Bad right type to -\n"
                              "*Bad argument 1 to *()\n"
                              "*Bad argument 2 to <()\n"
                              "*Bad argument 2 to >=()\n")
        lines = [int(n) for n in re.findall(r"^program: t/case\.c, object: t/case line (\d+)$",
                                             self.world.debug_log(), re.M)]
        self.assertEqual(lines, [7, 8, 9, 10, 11, 2])


if __name__ == "__main__":
    unittest.main()
