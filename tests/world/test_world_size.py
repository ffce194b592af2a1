"""Large worlds on the real driver: call-outs, heart beats and names whose cost must not
grow with the number of them. Each run has a processor-time limit far above what it needs
(also under the sanitizers) and far below what a walk over the whole world per operation
would take."""
import re
import resource
import subprocess
import unittest

from world import DRIVER, WorldCase

CPU_SECONDS = 120

# The loops below run far beyond the test world's evaluation budget.
UNLIMITED = "set_eval_limit(2000000000); set_eval_limit(0);"


class WorldSize(WorldCase):
    def run_case(self, source, **files):
        for path, text in files.items():
            self.world.write(path, text)
        self.world.write("t/case.c", source)

        def limit():
            resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS))
        result = subprocess.run([DRIVER, self.world.config, "-N", "-fcase"], cwd=self.world.dir,
                                capture_output=True, text=True, timeout=4 * CPU_SECONDS,
                                preexec_fn=limit)
        self.assertEqual(result.returncode, 0, "stopped by %d (over the processor-time limit?)\n%s"
                         % (result.returncode, result.stderr[-2000:]))
        return "".join(l[1:] for l in result.stderr.splitlines(keepends=True) if l.startswith("]"))

    def test_call_outs_that_rearm_themselves(self):
        # 150,000 call-outs due in the same second, each asking for the next one while the
        # others wait: two rounds, in the order they were asked for (newest first).
        out = self.run_case(r'''
int ran;
string seen = "";
void tick(int i) {
    ran++;
    if (ran == 1 || ran == 150001 || ran == 300000) seen += i + " ";
    if (ran <= 150000) {
        call_out("tick", 1, i);
        return;
    }
    if (ran == 300000) {
        write(seen + find_call_out("tick") + "\n");
        shutdown(0);
    }
}
int run() {
    int i;
    ''' + UNLIMITED + r'''
    for (i = 0; i < 150000; i++) call_out("tick", 1, i);
    return 1;
}
''')
        # Round one starts with the newest, 149999, which also asks again first: round two
        # starts with 0 and ends with 149999.
        self.assertEqual(out, "149999 0 149999 -1\n")

    def test_finding_and_removing_among_many_call_outs(self):
        # 150,000 pending call-outs of different functions: each is found and removed with
        # the seconds left until it is due.
        out = self.run_case(r'''
int run() {
    int i, found, removed, wrong;
    ''' + UNLIMITED + r'''
    for (i = 0; i < 150000; i++) call_out("f" + i, 1 + i % 3600);
    for (i = 0; i < 150000; i++)
        if (find_call_out("f" + i) == 1 + i % 3600) found++;
    for (i = 0; i < 150000; i++) {
        if (remove_call_out("f" + i) == 1 + i % 3600) removed++;
        if (find_call_out("f" + i) != -1) wrong++;
    }
    write(found + " " + removed + " " + wrong + " " + sizeof(call_out_info()) + "\n");
}
''')
        self.assertEqual(out, "150000 150000 0 0\n")

    def test_many_heart_beats_changed_and_ended(self):
        # 100,000 objects with a heart beat: in its first heart beat each one changes its
        # interval and then is destructed (the last one reports before it goes).
        out = self.run_case(r'''
int done, changed;
void note(int result) {
    if (result == 3) changed++;
    if (++done < 100000) return;
    write(done + " " + changed + "\n");
    mud_status(1);
    shutdown(0);
}
int run() {
    int i;
    ''' + UNLIMITED + r'''
    for (i = 0; i < 100000; i++) clone_object("/obj/beat");
    return 1;
}
''', **{"obj/beat.c": r'''
void create() { set_heart_beat(1); }
void heart_beat() {
    "/t/case"->note(set_heart_beat(3));
    destruct(this_object());
}
'''})
        self.assertTrue(out.startswith("100000 100000\n"), out[:500])
        self.assertRegex(out, r"\nNumber of objects with heart beat: 1, starts: \d+\n")

    def test_object_and_living_names_in_a_large_world(self):
        # Two clones share a living name, then 12,000 more get names of their own: every
        # name still finds its object, the newer twin still comes first, and the name table
        # has grown with the world (at 1,501 buckets its chains would average 8).
        out = self.run_case(r'''
object *obs;
object named(string living) {
    object ob;
    ob = clone_object("/obj/named");
    ob->set_name(living);
    return ob;
}
int run() {
    int i, found, living;
    string gone;
    object older, newer;
    ''' + UNLIMITED + r'''
    older = named("twin");
    newer = named("twin");
    obs = allocate(12000);
    for (i = 0; i < 12000; i++) obs[i] = named("n" + i);
    for (i = 0; i < 12000; i++) {
        if (find_object(file_name(obs[i])) == obs[i]) found++;
        if (find_living("n" + i) == obs[i]) living++;
    }
    write(found + " " + living + " " + (find_living("twin") == newer) + "\n");
    gone = file_name(obs[30]);
    destruct(newer);
    destruct(obs[30]);
    write((find_living("twin") == older) + " " + find_living("n30") + " " + find_object(gone) + "\n");
    mud_status(1);
}
''', **{"obj/named.c": r'''
void create() { enable_commands(); }
void set_name(string n) { set_living_name(n); }
'''})
        lines = out.splitlines()
        self.assertEqual(lines[:2], ["12000 12000 1", "1 0 0"], out[:500])
        average = float(re.search(r"^Average hash chain length\t +(\d+\.\d+)$", out, re.M).group(1))
        self.assertLessEqual(average, 1.0, out)


if __name__ == "__main__":
    unittest.main()
