/*
 * Events are taken from the head and added at the tail of a singly linked list; dequeued records
 * go onto free_list, which enqueue drains before it allocates.
 */
#include "event_queue.h"

#include <cstdio>

void enqueue_event(event_queue &queue, int kind, int fd) {
  event *ev = queue.free_list;
  if (ev) {
    queue.free_list = ev->next;
  } else {
    ev = new event;
  }
  *ev = event{kind, fd, nullptr};
  if (queue.tail) {
    queue.tail->next = ev;
  } else {
    queue.head = ev;
  }
  queue.tail = ev;
}

void dequeue_top_event(event_queue &queue) {
  event *ev = queue.head;
  if (!ev) {
    fprintf(stderr, "dequeue_top_event: tried to dequeue from empty queue!\n");
    return;
  }
  queue.head = ev->next;
  // Emptying the queue clears tail too, so the next enqueue sets head again.
  if (!queue.head) queue.tail = nullptr;
  ev->next = queue.free_list;
  queue.free_list = ev;
}

static void free_chain(event *ev) {
  while (ev) {
    event *next = ev->next;
    delete ev;
    ev = next;
  }
}

void free_event_queue(event_queue &queue) {
  free_chain(queue.head);
  free_chain(queue.free_list);
  queue = event_queue{};
}
