// The queue of events between lookupd's wait and its handlers: first in, first
// out. Handled records go to a free list and are taken again from there, so the
// queue allocates only when it grows beyond any size it had before.
#pragma once

enum event_kind { EVENT_NEW_CONN = 0, EVENT_CONN_DATA = 1 };

struct event {
  int kind;  // an event_kind
  int fd;    // the listening socket, or the socket of the connection with data
  event *next;
};

struct event_queue {
  event *head = nullptr;
  event *tail = nullptr;
  event *free_list = nullptr;
};

void enqueue_event(event_queue &queue, int kind, int fd);
// Removes the head (which the caller has handled); complains on an empty queue.
void dequeue_top_event(event_queue &queue);
// Releases every record, queued or free.
void free_event_queue(event_queue &queue);
