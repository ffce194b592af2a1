// Language sockets: the socket table, its operations and the serving of ready sockets.
//
// The table has 16 entries; an entry's index is the socket number the language sees.
// Every system socket is non-blocking: the driver reads only what poll reports waiting,
// and a write the peer cannot take yet stays behind as the entry's pending write, which
// is finished when poll reports the socket writable.
//
// The operations are the efuns without their stack handling (efuns_sock): each asks the
// master's valid_socket first, then checks range, state and ownership, and returns 1 (or
// a socket number) or a negative code of socket_err.h.
//
// Callbacks run inside socket_release and in the handlers, and may do anything: close,
// release or acquire any socket, destruct the owner.
#pragma once

#include <cstddef>
#include <vector>

struct object;
struct pollfd;
struct svalue;

constexpr int MAX_SOCKETS = 16;

// The modes socket_create takes.
enum socket_mode { MUD = 0, STREAM = 1, DATAGRAM = 2, STREAM_BINARY = 3, DATAGRAM_BINARY = 4 };

int socket_create(int mode, const char *read_callback, const char *close_callback);
int socket_bind(int s, int port);
int socket_listen(int s, const char *read_callback);
int socket_accept(int s, const char *read_callback, const char *write_callback);
int socket_connect(int s, const char *address, const char *read_callback, const char *write_callback);
// address: "dotted-number port", required for DATAGRAM sockets and refused for others.
int socket_write(int s, const svalue *data, const char *address);
int socket_close(int s);
// Offers the socket to `ob` by calling `callback` in it with (s, ob); 1 when ob acquired
// it during the call.
int socket_release(int s, object *ob, const char *callback);
int socket_acquire(int s, const char *read_callback, const char *write_callback, const char *close_callback);

// "Dotted-number port" of the socket's peer; an empty address and port 0 for a number
// out of range.
void get_socket_address(int s, char *text, size_t size);

// Closes every socket ob owns, without calling close callbacks (ob is being destructed
// or reloaded).
void close_referencing_sockets(object *ob);

// Sends the table to the command giver (the error stream when there is none).
void dump_socket_status();

// The backend's wait: adds the sockets that can be served to the descriptor set, then
// serves those the wait found ready (the same set, untouched between the two calls).
void add_socket_poll_fds(std::vector<pollfd> &fds);
void process_socket_io(const std::vector<pollfd> &fds);
