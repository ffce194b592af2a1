// User ids.
#include "world/uid.h"

#include <vector>

#include "core/malloc.h"
#include "values/stralloc.h"

userid *root_uid;
userid *backbone_uid;

static std::vector<userid *> *uids;

userid *add_uid(const char *name) {
  if (!uids) uids = new std::vector<userid *>;
  char *shared = findstring(name);
  if (shared)
    for (userid *u : *uids)
      if (u->name == shared) return u;
  userid *u = static_cast<userid *>(xalloc(sizeof(userid)));
  u->name = make_shared_string(name);
  uids->push_back(u);
  return u;
}
