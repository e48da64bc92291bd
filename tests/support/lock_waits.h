// Counts the times a thread finds exclusive_sram_access held by another thread and waits for
// it, so that a test can go on once another thread is certainly waiting for the lock, however
// the system schedules the threads. Where the test program can stand in for Qt's QMutex::lock
// (ELF systems); the program defines LOCK_WAITS then.
#ifndef TESTS_SUPPORT_LOCK_WAITS_H
#define TESTS_SUPPORT_LOCK_WAITS_H

// Waits that began since the last reset.
unsigned long lock_waits();
void reset_lock_waits();

#endif
