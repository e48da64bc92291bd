// Counts the 1 ms pauses the device object makes between attempts to open a busy device, and
// lets a test see what had happened by each of them.
#ifndef TESTS_SUPPORT_PAUSE_COUNTER_H
#define TESTS_SUPPORT_PAUSE_COUNTER_H

unsigned long one_millisecond_pauses();
void reset_pause_count();
// Called at the start of every 1 ms pause, on the pausing thread; null for none.
void set_pause_listener(void (*listener)());

#endif
