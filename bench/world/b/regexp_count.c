// regexp over the 10,000 lines of /b/regexp_lines, 50 times: the matches counted. Each
// re_ workload inherits this and gives its pattern.
string *lines;

string pattern();

void create() { lines = "/b/regexp_lines"->query_lines(); }

int run() {
    int round, n;
    string p;
    p = pattern();
    for (round = 0; round < 50; round++) n += sizeof(regexp(lines, p));
    return n;
}
