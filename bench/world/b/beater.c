/* Does nothing per beat; start() turns its heart beat on at interval 1. */
void heart_beat() { }
void start() { set_heart_beat(1); }
