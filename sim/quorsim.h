// Control interface of the simulated QuorApi.
//
// The simulator is a shared library that loads under the board library's name (QuorApi) and
// exports its four entry points over a simulated XRAM of quorsim_xram_size() bytes. This header
// is its own: applications and tests use it to choose where XRAM lives, to look at it, to log
// the calls the entry points receive, and to inject faults.
//
// Where XRAM lives. In memory, for the life of the process, unless an image file is set: then
// XRAM is that file, and every write has reached it before the entry point returns. An image
// that does not exist yet is blank XRAM (every byte 0) until the first write creates it, with
// QUORSIM_XRAM_SIZE zero bytes; no read ever creates it. An image is never grown or shortened:
// one shorter than the store's XRAM (up to its end, store_end of sramapp/directory.h: 0x87000
// bytes) is refused, and a longer one is XRAM as long as the file, whose bytes outside the
// transfers stay as they are.
//
// Locks on an image, both of the open file, so that they never outlive their process:
//   transfer lock  exclusive, from each opening of XRAM access to its close (or for a whole
//                  series of transfers, quorsim_hold_image); another process that opens
//                  meanwhile is answered busy
//   in-use lock    exclusive, for as long as the process keeps the store on the image: taken at
//                  the first opening by any process that may write, kept until the image is
//                  changed or the process ends; another process that opens meanwhile is
//                  answered busy. quorsim_claim_image takes it ahead, and can go past it.
// So only one process at a time can have the store on an image.
//
// Environment, read once, at the first call into the simulator:
//   QUORSIM_IMAGE    path of the image file; unset or empty: XRAM in memory
//   QUORSIM_DURABLE  1: every write is also flushed to the storage device (fsync) before the
//                    entry point returns, for simulating a crash of the operating system
//   QUORSIM_QUIET    1: no notice of XRAM in memory. Otherwise, with XRAM in memory, the first
//                    opening of XRAM access says once on the standard error stream that it is
//                    lost at exit, unless the program has called quorsim_use_image
//   QUORSIM_FAULTS   faults to arm at start, in the syntax of quorsim_apply_faults
// A bad setting is reported on the standard error stream and changes nothing. An image in a
// folder that does not exist, or a path that is no regular file, makes every entry point answer
// QUORSIM_NO_IMAGE, and a short image QUORSIM_SHORT_IMAGE, rather than fall back to memory; an
// image that the process may read but not write is used read-only, every write failing.
//
// Answers of the entry points besides 0:
//   QUORSIM_BUSY         -4  opening only: the device is busy (quorsim_busy)
//   QUORSIM_NO_POWER     -1  every call while the power is cut
//   QUORSIM_OUT_OF_RANGE -2  a transfer reaching outside XRAM, or a negative length
//   QUORSIM_NOT_OPEN     -3  a transfer or close without open access, or with a wrong handle
//   QUORSIM_NO_IMAGE     -5  the image file could not be opened, read or written
//   QUORSIM_SHORT_IMAGE  -6  opening only: the image holds fewer bytes than the store's XRAM
//   any scripted result      a call armed with quorsim_fail_at or a fault setting
// quorsim_last_cause() says in words why the last answer besides 0 was given.
//
// Not thread-safe: callers serialise, as the device protocol requires of them anyway.
#ifndef SIM_QUORSIM_H
#define SIM_QUORSIM_H

#include <stdint.h>

// QUORSIM_RESOLVED_AT_RUN_TIME: for a program that loads the simulator at run time and defines
// these functions itself as calls into it, and for the code it links (sramctl), which then must
// not import them from a DLL.
#if defined(_WIN32)
#  if defined(QUORSIM_BUILDING)
#    define QUORSIM_EXPORT __declspec(dllexport)
#  elif defined(QUORSIM_RESOLVED_AT_RUN_TIME)
#    define QUORSIM_EXPORT
#  else
#    define QUORSIM_EXPORT __declspec(dllimport)
#  endif
#else
#  define QUORSIM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum QuorSimEntry {
    QUORSIM_OPEN = 0,   // QuorInitXRAM
    QUORSIM_READ = 1,   // QuorReadXRAM
    QUORSIM_WRITE = 2,  // QuorWriteXRAM
    QUORSIM_CLOSE = 3,  // QuorUninitXRAM
};

// The entry points' short names, indexed by QuorSimEntry, as fault settings and messages spell
// them.
static const char* const quorsim_entry_names[] = {"open", "read", "write", "close"};

enum QuorSimResult {
    QUORSIM_NO_POWER = -1,
    QUORSIM_OUT_OF_RANGE = -2,
    QUORSIM_NOT_OPEN = -3,
    QUORSIM_BUSY = -4,
    QUORSIM_NO_IMAGE = -5,
    QUORSIM_SHORT_IMAGE = -6,
};

// Flags of quorsim_use_image.
enum QuorSimImageFlags {
    // Every write is also flushed to the storage device before the entry point returns.
    QUORSIM_IMAGE_DURABLE = 1,
    // The image is opened read-only, and every write fails; no in-use lock is taken.
    QUORSIM_IMAGE_READ_ONLY = 2,
    // A missing image is refused instead of being blank XRAM.
    QUORSIM_IMAGE_MUST_EXIST = 4,
};

// One call of an entry point, as the log keeps it. address and length are 0 for open and close.
struct QuorSimCall {
    int32_t entry;
    int32_t address;
    int32_t length;
    int32_t result;
};

// Running totals of the calls the entry points received, and of the bytes they moved
// (quorsim_counters).
struct QuorSimCounters {
    uint64_t opens;
    uint64_t reads;
    uint64_t writes;
    uint64_t closes;
    uint64_t bytes_read;
    uint64_t bytes_written;
};

// Called for every write that passes the access and range checks, before it stores anything,
// with the bytes it is about to store (quorsim_set_write_observer).
typedef void (*QuorSimWriteObserver)(void* context, int32_t address, const unsigned char* data,
                                     int32_t length);

// The call log keeps the last QUORSIM_LOG_CAPACITY calls (quorsim_set_logging).
enum { QUORSIM_LOG_CAPACITY = 65536 };

// The size of XRAM in memory, and of a blank image once it is made: past the store's end.
enum { QUORSIM_XRAM_SIZE = 589824 };

// The control functions, each once: X(result type, name, parameters, arguments). The list below
// declares them for applications; a program that loads the simulator at run time binds its own
// calls from the same list (QUORSIM_RESOLVED_AT_RUN_TIME).
#define QUORSIM_CONTROLS(X)                                                                        \
  /* Where XRAM lives, and its bytes. */                                                           \
                                                                                                   \
  /* Size of simulated XRAM in bytes; covers the whole store. In memory and for a blank */         \
  /* image, QUORSIM_XRAM_SIZE; for an image file, the file's size. */                              \
  X(uint32_t, quorsim_xram_size, (void), ())                                                       \
  /* The simulated XRAM itself, for inspection and for preparing contents; NULL while XRAM is */   \
  /* an image file. */                                                                             \
  X(unsigned char*, quorsim_xram, (void), ())                                                      \
  /* Power on, access closed, no fault armed, empty log, and XRAM in memory all zero. An */        \
  /* image file keeps its contents. */                                                             \
  X(void, quorsim_reset, (void), ())                                                               \
  /* Makes XRAM the image file at `path` (NULL: XRAM in memory again), as the */                   \
  /* QuorSimImageFlags in `flags` say. The file must be a regular file that reaches the */         \
  /* store's end (0x87000 bytes), or missing in a folder that exists (blank XRAM) unless */        \
  /* QUORSIM_IMAGE_MUST_EXIST; */                                                                  \
  /* without QUORSIM_IMAGE_READ_ONLY the process must be allowed to write it. Returns 0, or */     \
  /* -1 with the reason in the system's words in quorsim_last_error(); on failure nothing */       \
  /* changes. Releases the locks on the previous image. */                                         \
  X(int, quorsim_use_image, (const char* path, uint32_t flags), (path, flags))                     \
  /* The reason for the last failure of a control call, or "". */                                  \
  X(const char*, quorsim_last_error, (void), ())                                                   \
                                                                                                   \
  /* The locks on an image. */                                                                     \
                                                                                                   \
  /* Holds the image lock for this process, across any number of openings and closings, */         \
  /* until quorsim_release_image: for a tool whose work must not interleave with another */        \
  /* process's. Waits up to wait_ms for another process to release it. Returns 0, or -1 when */    \
  /* it stayed busy, with "PATH is held by process 123 (name)" in quorsim_last_error() (the */     \
  /* process where the system can tell, else "another process"). Without an image file it */       \
  /* does nothing and returns 0. */                                                                \
  X(int, quorsim_hold_image, (uint32_t wait_ms), (wait_ms))                                        \
  X(void, quorsim_release_image, (void), ())                                                       \
  /* Takes the image's in-use lock now, waiting up to wait_ms for another process to release */    \
  /* it. Returns 0 when it is this process's (or the image is blank: then it is taken as the */    \
  /* file is made); -1 when another process keeps the image in use, with its process where */      \
  /* the system can tell in quorsim_last_error() ("PATH is in use by process 123 (name)"); */      \
  /* and, with `force`, 1 in that case, after which this process's openings no longer wait */      \
  /* for the lock. -1 too for an image opened read-only or refused. Without an image file it */    \
  /* does nothing and returns 0. */                                                                \
  X(int, quorsim_claim_image, (uint32_t wait_ms, int force), (wait_ms, force))                     \
  /* Whether another process keeps the image in use, asked without taking the in-use lock, */      \
  /* so also of an image opened read-only: 1, with that process where the system can tell in */    \
  /* quorsim_last_error(); 0 when none does, when this process keeps it, or without an image */    \
  /* file. */                                                                                      \
  X(int, quorsim_image_in_use, (void), ())                                                         \
                                                                                                   \
  /* The answers of the entry points. */                                                           \
                                                                                                   \
  /* Why the last answer besides 0 of an entry point was given, in words ("XRAM access stayed */   \
  /* busy for 2.1 s, 2001 openings answered busy: PATH is in use by process 123 (name)", */        \
  /* "write answered -5: cannot write PATH: No space left on device"), or "" before any. */        \
  X(const char*, quorsim_last_cause, (void), ())                                                   \
  /* The last call of `entry` (a QuorSimEntry) with its answer, whether or not the log keeps */    \
  /* it; all zero before the first. Returns 0, or -1 for a bad entry. */                           \
  X(int, quorsim_last_call, (int32_t entry, struct QuorSimCall * call), (entry, call))             \
                                                                                                   \
  /* Faults. */                                                                                    \
                                                                                                   \
  /* Arms a fault: the nth call of `entry` from now on (1: the next one) answers `result` */       \
  /* instead of doing its work. A write so answered stores its bytes all the same when */          \
  /* store_anyway is nonzero. A result of 0 makes the call report success without doing its */     \
  /* work: a transfer moves no byte, an opening leaves XRAM access closed. Returns 0, or -1 */     \
  /* when the arguments are bad or too many faults are armed. */                                   \
  X(int, quorsim_fail_at, (int32_t entry, uint32_t nth, int32_t result, int store_anyway),         \
    (entry, nth, result, store_anyway))                                                            \
  /* Disarms every fault armed with quorsim_fail_at and every busy answer still to come. */        \
  X(void, quorsim_clear_faults, (void), ())                                                        \
  /* The next `count` openings answer QUORSIM_BUSY; UINT32_MAX keeps the device busy for */        \
  /* good. */                                                                                      \
  X(void, quorsim_busy, (uint32_t count), (count))                                                 \
  /* Arms the faults of a settings line, all or none: items separated by commas, each of one */    \
  /* of the forms below. N counts the calls from now on, from 1 (for busy, the answers; for */     \
  /* power-cut, the bytes); R is any integer, and with an R of 0 the call reports success */       \
  /* without doing its work, as with quorsim_fail_at. */                                           \
  /*     busy=N             the next N openings answer busy */                                     \
  /*     busy=always        every opening answers busy until the faults are cleared */             \
  /*     open@N=R           the N-th opening answers R */                                          \
  /*     read@N=R           the N-th read answers R and reads nothing */                           \
  /*     write@N=R          the N-th write answers R and stores nothing */                         \
  /*     write@N=R+store    the N-th write stores its bytes and answers R all the same */          \
  /*     close@N=R          the N-th close answers R */                                            \
  /*     disk-full@N        the N-th write finds the image's disk full: it stores nothing and */   \
  /*                        answers QUORSIM_NO_IMAGE, as a full disk would make it */              \
  /*     power-cut=N        the power goes once N more bytes have been written */                  \
  /* Returns 0, or -1 with the reason in quorsim_last_error(), arming nothing. */                  \
  X(int, quorsim_apply_faults, (const char* settings), (settings))                                 \
  /* Cuts the power once `bytes` more bytes have been written: the write that crosses the */       \
  /* budget stores only its first bytes up to it and fails, and every later call fails with */     \
  /* QUORSIM_NO_POWER until quorsim_restore_power; a write that ends exactly at the budget */      \
  /* is stored whole and succeeds. XRAM keeps what it holds. */                                    \
  X(void, quorsim_cut_power_after, (uint64_t bytes), (bytes))                                      \
  X(void, quorsim_restore_power, (void), ())                                                       \
  X(int, quorsim_powered, (void), ())                                                              \
                                                                                                   \
  /* What the entry points received. */                                                            \
                                                                                                   \
  /* Copies the running totals to *counters. */                                                    \
  X(void, quorsim_counters, (struct QuorSimCounters * counters), (counters))                       \
  /* Sets the observer of every write; NULL removes it. */                                         \
  X(void, quorsim_set_write_observer, (QuorSimWriteObserver observer, void* context),              \
    (observer, context))                                                                           \
  /* How many times a call found another call of an entry point still running, or XRAM access */   \
  /* still open from before: the device protocol serialises every bracket of open, transfer */     \
  /* and close, so in a correct program this stays 0. */                                           \
  X(uint64_t, quorsim_overlaps, (void), ())                                                        \
                                                                                                   \
  /* The call log, oldest first. Logging is on unless switched off. The log keeps the last */      \
  /* QUORSIM_LOG_CAPACITY calls, so that a long run stays within a fixed amount of memory: */      \
  /* each call beyond them drops the oldest one kept, and quorsim_calls_dropped counts the */      \
  /* calls so dropped. The counters of quorsim_counters count every call all the same. */          \
  X(void, quorsim_set_logging, (int on), (on))                                                     \
  /* The calls the log holds now, at most QUORSIM_LOG_CAPACITY. */                                 \
  X(uint32_t, quorsim_call_count, (void), ())                                                      \
  /* Copies call i of the log (0: the oldest kept) to *call; returns 0, or -1 when there is */     \
  /* no such call. */                                                                              \
  X(int, quorsim_call, (uint32_t i, struct QuorSimCall * call), (i, call))                         \
  /* Calls logged and then dropped for want of room since the log was last cleared. */             \
  X(uint64_t, quorsim_calls_dropped, (void), ())                                                   \
  /* Empties the log and sets the count of dropped calls to 0; quorsim_reset does so too. */       \
  X(void, quorsim_clear_log, (void), ())

// The declarations of the control functions.
#define QUORSIM_DECLARE_CONTROL(result, name, parameters, arguments)                               \
  QUORSIM_EXPORT result name parameters;
QUORSIM_CONTROLS(QUORSIM_DECLARE_CONTROL)
#undef QUORSIM_DECLARE_CONTROL

#ifdef __cplusplus
}
#endif

#endif
