// The driver's side of the address server (lookupd): one TCP connection, the logon name
// requests, `resolve`, and the host name cache behind query_ip_name.
#pragma once

#include <cstdint>

struct object;

// Connects at start-up; without success the driver goes on without an address server.
void init_lookupd(const char *host, int port);
// The socket to watch for replies, or -1 when there is no address server.
int lookupd_socket();
// Reads and serves the replies waiting on the socket (called when it is readable).
void hname_handler();
// The logon name request for a newly bound user.
void query_addr_name(object *ob);
// The cached host name of an address (network order), or null.
const char *query_cached_host_name(uint32_t addr);
// The `resolve` efun: the request key, or 0 when the callback has already been called.
int query_addr_number(const char *text, const char *callback);
