// Bracket sets.
inherit "/b/regexp_count";

string pattern() { return "[0-9][0-9][0-9]"; }
