// Alternatives that match the same text.
inherit "/b/runaway";

string text() { return "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaabc"; }
string pattern() { return "(a|a)*c"; }
