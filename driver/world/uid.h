// User ids: one record per distinct name, kept for the whole run.
#pragma once

struct userid {
  char *name; // shared string
};

extern userid *root_uid;
extern userid *backbone_uid;

// The record of that name, made when it is new.
userid *add_uid(const char *name);
