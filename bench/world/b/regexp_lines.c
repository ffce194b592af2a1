// The text of the regexp workloads: 10,000 lines of about 60 characters, words and
// numbers picked by a small congruential generator (bench/lua/regexp_lines.lua makes
// the same lines).
string *words = ({ "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                   "cat", "sat", "on", "mat", "river", "stone", "light", "north" });
string *lines;

void create() {
    int i, x;
    string s;
    lines = allocate(10000);
    x = 1;
    for (i = 0; i < 10000; i++) {
        s = "";
        while (strlen(s) < 55) {
            x = (x * 75 + 74) % 65537;
            if (s != "") s += " ";
            s += x % 7 == 0 ? "" + (x % 1000) : words[x % 16];
        }
        lines[i] = s;
    }
}

string *query_lines() { return lines; }
