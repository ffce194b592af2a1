// The backend loop and its timed housekeeping.
#include "core/backend.h"

#include "world/object.h"

object *current_heart_beat;

// Until the heart-beat list exists, the object's flag is the whole of its heart beat.
int set_heart_beat(object *ob, int interval) {
  if (ob->flags & O_DESTRUCTED) return 0;
  bool on = ob->flags & O_HEART_BEAT;
  if (interval == 0) {
    ob->flags &= static_cast<uint16_t>(~O_HEART_BEAT);
    return on;
  }
  if (interval < 0) return 0;
  ob->flags |= O_HEART_BEAT;
  ob->time_to_heart_beat = static_cast<int16_t>(interval);
  ob->heart_beat_ticks = static_cast<int16_t>(interval);
  return interval;
}
