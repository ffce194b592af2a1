// The "who is on" service: whoever connects to WHO_PORT gets the names of the players in
// the world and is disconnected. It only ever writes: what a visitor sends is ignored.
#include <services.h>

mapping closing = ([ ]); // connections whose answer is still going out

void create() {
    int s, r;
    if (!WHO_PORT) return;
    s = socket_create(1, "ignore", "ignore");
    if (s < 0) {
        write("who service: " + socket_error(s) + "\n");
        return;
    }
    r = socket_bind(s, WHO_PORT);
    if (r == 1) r = socket_listen(s, "visitor");
    if (r != 1) {
        write("who service on port " + WHO_PORT + ": " + socket_error(r) + "\n");
        socket_close(s);
    }
}

void ignore(int s) { }

string who_text() {
    object *all;
    string *names;
    string text;
    int i;
    all = users();
    names = ({ });
    for (i = 0; i < sizeof(all); i++)
        if (all[i]->query_name()) names += ({ capitalize(all[i]->query_name()) });
    if (!sizeof(names)) return "Nobody is in " + MUD_NAME + " right now.\r\n";
    names = sort_array(names, 1);
    text = "Players in " + MUD_NAME + ":\r\n";
    for (i = 0; i < sizeof(names); i++) text += "  " + names[i] + "\r\n";
    return text;
}

// A write that could not go out at once (-29) finishes before the write callback runs;
// one refused because the new connection is not writable yet (-22) is made from there.
void answer(int c) {
    int r;
    r = socket_write(c, who_text());
    if (r == -22) return;
    if (r == -29) closing[c] = 1;
    else socket_close(c);
}

void ready(int c) {
    if (!closing[c]) {
        answer(c);
        return;
    }
    map_delete(closing, c);
    socket_close(c);
}

void visitor(int s) {
    int c;
    c = socket_accept(s, "ignore", "ready");
    if (c >= 0) answer(c);
}
