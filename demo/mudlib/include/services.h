// The ports of the demo's services besides the player port; 0 switches one off.

// "Who is on": the names of the players in the world, for anyone who connects
// (telnet localhost 4002), without logging in.
#define WHO_PORT 4002
