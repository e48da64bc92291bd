// The trace of a process's calls into the simulator, for a program that watches another one (the
// crash test of sramctl): with QUORSIM_TRACE=FILE every call of an entry point appends one line
// to FILE, written before the call returns, so that a process killed at any moment leaves every
// call it made in the file. A line is
//
//   PID ENTRY ADDRESS LENGTH RESULT [DIGEST [BYTES]]
//
// with ENTRY one of open, read, write and close, the numbers in decimal, and for a write that
// passed the range check the FNV-1a 64-bit digest of the bytes it was given, in 16 hexadecimal
// digits (of all `length` bytes, whatever a power cut kept of them); with QUORSIM_TRACE_BYTES=1
// also those bytes in hexadecimal. The file is opened for appending, so processes that share it
// keep their lines whole and each line names its process.
#ifndef SIM_TRACE_H
#define SIM_TRACE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/quorsim.h"

namespace quorsim {

class Trace {
public:
    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Starts the trace into `path` (null or empty: no trace). The words for a file that cannot be
    // opened; empty when all is well.
    std::string start(const char* path, bool with_bytes);
    bool on() const { return file_ != nullptr; }
    // The bytes of the write now being made, for the line that records it.
    void note_write(const unsigned char* bytes, std::int32_t length)
    {
        pending_ = bytes;
        pending_length_ = length;
    }
    // Appends the line of `call`.
    void record(const QuorSimCall& call);

private:
    std::FILE* file_ = nullptr;
    bool with_bytes_ = false;
    unsigned long process_ = 0;
    const unsigned char* pending_ = nullptr;
    std::int32_t pending_length_ = 0;
    std::string line_;
};

// FNV-1a, 64 bits, of `length` bytes: the digest of a write in the trace.
std::uint64_t trace_digest(const unsigned char* bytes, std::size_t length);

}  // namespace quorsim

#endif
