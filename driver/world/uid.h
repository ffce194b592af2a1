// User ids: who is responsible for an object.
//
// Every object has a creator user id (`uid`) and an effective user id (`euid`, possibly
// none) that the master's permission checks read. There is at most one record per name:
// the records sit in a balanced tree keyed by the address of their shared name (equal
// texts share one string), and are never freed, so objects may hold them without counts.
#pragma once

#include "values/svalue.h"

struct userid {
  char *name; // shared string, one reference
};

// The master's user id (from its get_root_uid) and the backbone user id (get_bb_uid).
extern userid *root_uid;
extern userid *backbone_uid;

// The record of that name, made when new.
userid *add_uid(const char *name);

// Set the root or backbone user id; when one is already set, that record is renamed in
// place, so every object holding it follows. The result is the record. (Renamed to a
// name that has a record already, it shares the name with that record, which stays the
// one add_uid finds.)
userid *set_root_uid(const char *name);
userid *set_backbone_uid(const char *name);

// The height of the tree (0 when empty), for status reports and checks.
int uid_tree_height();

// seteuid with a name, once the master's valid_seteuid has answered (answer is null when
// it has no such function): only the number 1 lets `ob` take the user id of that name.
// Returns the efun's result.
int seteuid_with_answer(object *ob, const char *name, const svalue *answer);

// The efuns.
void f_getuid(int num_arg, int instruction);
void f_geteuid(int num_arg, int instruction);
void f_seteuid(int num_arg, int instruction);
void f_export_uid(int num_arg, int instruction);
