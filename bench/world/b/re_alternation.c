// An alternation.
inherit "/b/regexp_count";

string pattern() { return "cat|dog"; }
