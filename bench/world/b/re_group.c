// Groups with closures.
inherit "/b/regexp_count";

string pattern() { return "([a-z]+) ([0-9]+)"; }
