// File access for the world's programs: path checks.
#pragma once

// Whether a mudlib-relative path is legal: present, without blanks, "#" or ":", not
// absolute, and with no "." or ".." component that leads anywhere (a final "." is fine).
bool legal_path(const char *path);
