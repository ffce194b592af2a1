// Nested closures of none or more.
inherit "/b/runaway";

string text() { return "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"; }
string pattern() { return "(a*)*b"; }
