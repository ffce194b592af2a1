// Nested closures of one or more.
inherit "/b/runaway";

string text() { return "baaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"; }
string pattern() { return "(a+)+b"; }
