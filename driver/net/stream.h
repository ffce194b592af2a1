// The byte stream of a connection that is encrypted (TLS) or compressed (MCCP2), or both.
//
// A plain connection has no stream and its ring goes to the socket with send(). With a
// stream, bytes leave the ring through stream_send, which compresses them when
// compression is on, and queues them in the stream's own buffer until TLS (or the plain
// socket) takes them. The buffer is bounded softly: stream_send refuses new bytes while
// more than STREAM_OUT_LIMIT wait, so a client that stops reading still holds up the ring
// as it would on a plain socket.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct interactive;
struct ssl_st;

constexpr size_t STREAM_OUT_LIMIT = 16384;

struct stream_state;

// A stream over ssl (null for a plain socket); the stream owns ssl from here on.
stream_state *new_stream(ssl_st *ssl);
// Ends compression and TLS as cleanly as the socket allows without waiting, then frees.
void free_stream(interactive *ip);

// Takes n bytes (all of them, or none with errno EAGAIN while the buffer is over its
// limit; all of them whatever the limit when take_all is set) and pushes out what the
// socket takes. -1 with errno set on a failed write.
ssize_t stream_send(interactive *ip, const char *data, size_t n, bool take_all);
// Pushes queued bytes out; false (errno set) on a failed write. Waiting bytes are no
// failure: stream_output_waiting says so.
bool stream_flush(interactive *ip);
bool stream_output_waiting(const stream_state *s);

// Reads decrypted bytes like recv(): -1 with EAGAIN when none are ready, 0 at the end.
ssize_t stream_recv(interactive *ip, void *buf, size_t n);
// Decrypted bytes wait inside TLS: poll would not report them.
bool stream_input_waiting(const stream_state *s);

// Starts or ends compression at this point of the stream. Ending writes the end of the
// compressed stream, after which the peer reads plain bytes again.
void stream_compress(interactive *ip, bool on);
bool stream_compressing(const stream_state *s);
