// The demo world's simulated efuns: functions every program may call as if built in.
string twice(string s) { return s + s; }
