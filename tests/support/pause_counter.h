// Counts the 1 ms pauses the device object makes between attempts to open a busy device.
#ifndef TESTS_SUPPORT_PAUSE_COUNTER_H
#define TESTS_SUPPORT_PAUSE_COUNTER_H

unsigned long one_millisecond_pauses();
void reset_pause_count();

#endif
