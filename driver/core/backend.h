// The backend loop and its timed housekeeping: the heart beats.
#pragma once

struct object;

// The object whose heart_beat is running, or null; an error switches its heart beat off.
extern object *current_heart_beat;

// Sets the heart-beat interval of an object (0 switches it off); returns 1 when the
// object's heart beat was switched off or set, else 0.
int set_heart_beat(object *ob, int interval);
