// MUD-mode round trips between two sockets of this driver: the client sends an array of
// ten mixed values, the server's socket echoes it back, n times over; then the driver
// stops. With n = 0 only the connection is made (the baseline).
mixed value;
int left;

void echoed(int s, mixed v);

void run(int n, int port) {
    int server, client;
    value = ({ 1, -2, 3.5, "four", ({ 5, 6 }), ([ "seven": 7 ]), "eight", 9.25, ({ }), 10 });
    left = n;
    server = socket_create(0, "ignore", "ignore");
    socket_bind(server, port);
    socket_listen(server, "incoming");
    client = socket_create(0, "echoed", "ignore");
    socket_connect(client, "127.0.0.1 " + port, "echoed", "connected");
}

void ignore(int s) { }
void incoming(int s) { socket_accept(s, "echo", "ignore"); }
void echo(int s, mixed v) { socket_write(s, v); }
void connected(int s) { echoed(s, 0); }

void echoed(int s, mixed v) {
    if (left-- > 0) socket_write(s, value);
    else shutdown(0);
}
