// A thing of the parse benchmark: each list it gives is a new array of two words, as a
// world's things usually build them.
string kind, plural, color, size;
void setup(string k, string c) { kind = k; plural = k + "s"; color = c; size = "small"; }
string *parse_command_id_list() { return ({ kind, "thing" }); }
string *parse_command_plural_id_list() { return ({ plural, "things" }); }
string *parse_command_adjectiv_id_list() { return ({ color, size }); }
// The yardstick: a call returning a constant array.
string *ids() { return ({ "ball", "thing" }); }
