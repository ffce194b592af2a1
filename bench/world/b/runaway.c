// A runaway pattern against 30 a's under the default budget of 500,000: the time until
// regexp gives up, and how: the pattern refused, or the budget run out. Each
// re_runaway_ workload inherits this and gives its text and pattern.
string text();
string pattern();

string run() {
    mixed r;
    string e;
    set_eval_limit(500000);
    set_eval_limit(0);
    e = catch(r = regexp(({ text() }), pattern()));
    if (e) return e[0..19] == "*Too long evaluation" ? "too-long-evaluation" : "error";
    return r ? "matched" : "refused";
}
