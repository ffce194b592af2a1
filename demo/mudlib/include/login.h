// How the login object treats a connection before it becomes a player.

// Seconds a connection may leave the name or the password question unanswered.
#define LOGIN_TIMEOUT 120
// Wrong passwords before the connection is closed.
#define LOGIN_TRIES 3
// Seconds that the next connection from the address of those wrong passwords waits
// before it is asked its name.
#define LOGIN_DELAY 30
