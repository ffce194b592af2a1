"""Private strings are shared under a count: a copy costs no characters, and a change in
place is made to a copy of its own, so every variable still holds a value of its own."""
import resource
import unittest

from world import WorldCase

# Each line: a private string copied somewhere, then changed in place through one holder;
# the line shows every holder afterwards.
INDEPENDENCE = r'''
string g;
void change(string t) { t += "!"; }
string grow(string t) { t += "?"; return t; }
void run() {
    string s, c;
    string *a;
    mapping m;
    s = "ab" + "cd";
    c = s; c += "e";
    write(s + " " + c + "\n");
    c = s; s += "f";
    write(s + " " + c + "\n");
    g = s; change(g);
    write(g + " " + grow(g) + " " + g + "\n");
    a = ({ s, s }); a[0] += "x";
    write(a[0] + " " + a[1] + " " + s + "\n");
    m = ([ "k": s ]); c = m["k"]; c = capitalize(c); s = lower_case(s + "Z");
    write(m["k"] + " " + c + " " + s + "\n");
    a = explode("p q", " "); c = a[0]; a[0] += "p";
    write(implode(a, ",") + " " + c + "\n");
}
'''

# 15,000 holders of one string of 200,000 characters, each assigned from the one before:
# the characters are there once.
MANY_HOLDERS = r'''
void run() {
    string s;
    string *a;
    int i, base;
    s = "x";
    while (strlen(s) < 200000) s += s;
    base = memory_info();
    a = allocate(15000);
    a[0] = s;
    for (i = 1; i < 15000; i++) a[i] = a[i - 1];
    write(strlen(a[14999]) + " " + (memory_info() - base < 10000000) + "\n");
    a[7] = capitalize(a[7]);
    write(a[7][0..1] + " " + a[8][0..1] + " " + s[0..1] + "\n");
}
'''


class PrivateStrings(WorldCase):
    def test_a_change_in_place_reaches_only_its_own_holder(self):
        self.assertEqual(self.run_source(INDEPENDENCE),
                         "abcd abcde\n"
                         "abcdf abcd\n"
                         "abcdf abcdf? abcdf\n"
                         "abcdfx abcdf abcdf\n"
                         "abcdf Abcdf abcdfz\n"
                         "pp,q p\n")

    def test_copies_share_the_characters(self):
        self.assertEqual(self.run_source(MANY_HOLDERS), "200000 1\nXx xx xx\n")
        # Copied in full, the holders would take 3 GB; the whole driver stays far below
        # that, AddressSanitizer's own memory included.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 500 * 1024)


if __name__ == "__main__":
    unittest.main()
