// The driver's side of the address server.
#include "net/addr_client.h"

#include "world/object.h"

void init_lookupd(const char *, int) {}
int lookupd_socket() { return -1; }
void hname_handler() {}
void query_addr_name(object *) {}
const char *query_cached_host_name(uint32_t) { return nullptr; }
int query_addr_number(const char *, const char *) { return 0; }
