// User ids and the efuns that read and set them.
//
// The tree is an AVL tree of nodes keyed by the address of a shared name. A node whose
// `uid` is null has lost its record to a rename and waits to be given a new one; nodes
// are never removed, so no deletion is needed.
#include "world/uid.h"

#include <algorithm>
#include <cstdint>

#include "core/malloc.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"

userid *root_uid;
userid *backbone_uid;

namespace {

struct uid_node {
  char *key;   // shared string, one reference
  userid *uid; // the record of that name, or null
  uid_node *left, *right;
  int height;
};

uid_node *uid_tree;

// Keys are ordered by address; comparing as integers keeps that well defined.
bool key_less(const char *a, const char *b) {
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

int height(const uid_node *n) { return n ? n->height : 0; }
void update_height(uid_node *n) { n->height = 1 + std::max(height(n->left), height(n->right)); }

uid_node *rotate_right(uid_node *n) {
  uid_node *l = n->left;
  n->left = l->right;
  l->right = n;
  update_height(n);
  update_height(l);
  return l;
}

uid_node *rotate_left(uid_node *n) {
  uid_node *r = n->right;
  n->right = r->left;
  r->left = n;
  update_height(n);
  update_height(r);
  return r;
}

uid_node *rebalance(uid_node *n) {
  update_height(n);
  int balance = height(n->left) - height(n->right);
  if (balance > 1) {
    if (height(n->left->left) < height(n->left->right)) n->left = rotate_left(n->left);
    return rotate_right(n);
  }
  if (balance < -1) {
    if (height(n->right->right) < height(n->right->left)) n->right = rotate_right(n->right);
    return rotate_left(n);
  }
  return n;
}

// Inserts a node for `key` below n (there is none yet); *made receives it.
uid_node *insert_node(uid_node *n, char *key, uid_node **made) {
  if (!n) {
    auto *fresh = static_cast<uid_node *>(xalloc(sizeof(uid_node)));
    *fresh = {ref_string(key), nullptr, nullptr, nullptr, 1};
    *made = fresh;
    return fresh;
  }
  if (key_less(key, n->key))
    n->left = insert_node(n->left, key, made);
  else
    n->right = insert_node(n->right, key, made);
  return rebalance(n);
}

// The node of a shared name, made (without a record) when missing.
uid_node *node_for(char *key) {
  for (uid_node *n = uid_tree; n; n = key_less(key, n->key) ? n->left : n->right)
    if (n->key == key) return n;
  uid_node *made = nullptr;
  uid_tree = insert_node(uid_tree, key, &made);
  return made;
}

// Gives the record u (root_uid or backbone_uid, which keep it reachable) the new name.
// Lookups of the name find u from now on, unless a record of that name exists already:
// that one stays the record of the name, and the two share the name.
userid *rename_uid(userid *u, const char *name) {
  char *key = make_shared_string(name);
  if (key != u->name) {
    uid_node *old = node_for(u->name);
    if (old->uid == u) old->uid = nullptr;
    uid_node *now = node_for(key);
    if (!now->uid) now->uid = u;
    free_string(u->name);
    u->name = ref_string(key);
  }
  free_string(key);
  return u;
}

void push_uid_name(const userid *u) {
  if (u)
    push_string(u->name, STRING_SHARED);
  else
    push_number(0);
}

} // namespace

userid *add_uid(const char *name) {
  char *key = make_shared_string(name);
  uid_node *n = node_for(key);
  if (!n->uid) {
    n->uid = static_cast<userid *>(xalloc(sizeof(userid)));
    n->uid->name = ref_string(n->key);
  }
  free_string(key);
  return n->uid;
}

userid *set_root_uid(const char *name) {
  return root_uid = root_uid ? rename_uid(root_uid, name) : add_uid(name);
}

userid *set_backbone_uid(const char *name) {
  return backbone_uid = backbone_uid ? rename_uid(backbone_uid, name) : add_uid(name);
}

int uid_tree_height() { return height(uid_tree); }

int seteuid_with_answer(object *ob, const char *name, const svalue *answer) {
  if (!answer || answer->type != T_NUMBER || answer->u.number != 1) return 0;
  ob->euid = add_uid(name);
  return 1;
}

// ---- Efuns. The dispatcher has checked the type of the first argument. ----

void f_getuid(int, int) {
  const userid *u = sp->u.ob->uid;
  pop_stack();
  push_uid_name(u);
}

void f_geteuid(int, int) {
  const userid *u = nullptr;
  if (sp->type == T_OBJECT)
    u = sp->u.ob->euid;
  else if (sp->type == T_FUNCTION)
    u = sp->u.fp->owner;
  pop_stack();
  push_uid_name(u);
}

void f_seteuid(int, int instruction) {
  if (sp->type == T_NUMBER) {
    if (sp->u.number != 0) bad_arg(1, instruction);
    if (current_object) current_object->euid = nullptr;
    *sp = const1;
    return;
  }
  // Without a current object there is nobody whose id could change.
  int result = 0;
  if (current_object) {
    svalue *name = sp; // stays in place while the master runs
    push_object(current_object);
    push_svalue(name);
    svalue *answer = apply_master_ob("valid_seteuid", 2);
    result = seteuid_with_answer(current_object, name->u.string, answer);
  }
  pop_stack();
  push_number(result);
}

void f_export_uid(int, int) {
  if (!current_object || !current_object->euid) error("Illegal to export uid 0\n");
  object *ob = sp->u.ob;
  int result = 0;
  if (!ob->euid) {
    ob->uid = current_object->euid;
    result = 1;
  }
  pop_stack();
  push_number(result);
}
