// A pattern anchored at the start of the line.
inherit "/b/regexp_count";

string pattern() { return "^the"; }
