// An item of bench/scale: a call-out holder, or an object with a heart beat.
void tick() { }
void tock() { }
void heart_beat() { }
void arm(string fun, int delay) { call_out(fun, delay); }
int disarm(string fun) { return remove_call_out(fun); }
int find(string fun) { return find_call_out(fun); }
int beat(int interval) { return set_heart_beat(interval); }
