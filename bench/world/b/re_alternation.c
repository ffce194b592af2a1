// regexp over the 10,000 lines of /b/regexp_lines, 50 times: the matches counted.
string *lines;

void create() { lines = "/b/regexp_lines"->query_lines(); }

int run() {
    int round, n;
    for (round = 0; round < 50; round++) n += sizeof(regexp(lines, "cat|dog"));
    return n;
}
