// The event queue: first in, first out, and records reused rather than allocated.
#include <gtest/gtest.h>

#include <set>

#include "event_queue.h"

namespace {

// Three rounds enqueue events on descriptors 10 to 14 and dequeue them in order, checking kind,
// descriptor and that head and tail end null. Gathering every tail pointer shows only five records
// ever existed. Dequeuing from the empty queue must print a diagnostic.
TEST(event_queue, first_in_first_out_with_reuse) {
  event_queue queue;
  std::set<event *> records;
  for (int round = 0; round < 3; ++round) {
    for (int fd = 10; fd < 15; ++fd) {
      event *spare = queue.free_list;
      enqueue_event(queue, fd == 10 ? EVENT_NEW_CONN : EVENT_CONN_DATA, fd);
      // Round 0 starts with an empty free list; later rounds must reuse the free list's head read
      // before enqueueing.
      if (round > 0) {
        EXPECT_EQ(queue.tail, spare) << "a handled record was not reused";
      }
      records.insert(queue.tail);
    }
    for (int fd = 10; fd < 15; ++fd) {
      ASSERT_NE(queue.head, nullptr);
      EXPECT_EQ(queue.head->fd, fd);
      EXPECT_EQ(queue.head->kind, fd == 10 ? EVENT_NEW_CONN : EVENT_CONN_DATA);
      dequeue_top_event(queue);
    }
    EXPECT_EQ(queue.head, nullptr);
    EXPECT_EQ(queue.tail, nullptr);
  }
  EXPECT_EQ(records.size(), 5u) << "a queue that never held more than 5 made new records";

  testing::internal::CaptureStderr();
  dequeue_top_event(queue);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dequeue_top_event: tried to dequeue from empty queue!\n");
  free_event_queue(queue);
}

}  // namespace
