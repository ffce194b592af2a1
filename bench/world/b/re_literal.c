// A literal.
inherit "/b/regexp_count";

string pattern() { return "fox"; }
