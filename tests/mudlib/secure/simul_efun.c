// The test world's simulated efuns.
string twice(string s) { return s + s; }
