// A second store for the file-level library's tests: the exported SramApp_ functions and
// exclusive_sram_access, built from the rules that docs/api.md states for them and from nothing
// else, over the simulated QuorApi.
//
// It keeps the format of docs/format.md and the store's commit rule: the directory into the bank
// that does not hold the committed one, then the bank word. Unlike this project's store it does
// not read a failed bank word write back: it takes every failed commit write for a commit that
// did not happen, rolls back in memory and answers 1, whatever the device holds. Nor does it
// refuse writes after such a commit. Each device call is one opening of XRAM access, one
// transfer and one close, through the simulator's entry points; a failed close fails the call.
//
// A test program links it in place of libsramapp, together with the file-level library's own
// sources (tests/CMakeLists.txt).
#ifndef TESTS_SUPPORT_PLAIN_STORE_H
#define TESTS_SUPPORT_PLAIN_STORE_H

namespace plain_store {

// Called after each device call of the store, once its close is done, with whether the call
// succeeded; nullptr: none. For a test that acts between two device calls.
void set_device_call_listener(void (*listener)(bool succeeded));

}  // namespace plain_store

#endif
