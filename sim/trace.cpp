#include "sim/trace.h"

#include <cerrno>

#include "platform/io/posix_io.h"

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace quorsim {
namespace {

const char* const entry_names[] = {"open", "read", "write", "close"};

void append_hex(std::string& line, const unsigned char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 15];
    }
}

}  // namespace

std::uint64_t trace_digest(const unsigned char* bytes, std::size_t length)
{
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < length; ++i) {
        digest ^= bytes[i];
        digest *= 0x100000001b3ULL;
    }
    return digest;
}

std::string Trace::start(const char* path, bool with_bytes)
{
    if (path == nullptr || *path == '\0')
        return {};
    {
#if !defined(_WIN32)
        // Never on a closed standard stream, where the program's own output would land.
        const Platform::IO::Posix::StandardStreamsHeld held;
#endif
        file_ = std::fopen(path, "ab");
    }
    if (file_ == nullptr)
        return std::string("QUORSIM_TRACE: cannot open ") + path + ": " +
               Platform::IO::Posix::error_words(errno) + "; no trace is kept";
    // Unbuffered: each line reaches the file in one write, before the call returns.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    with_bytes_ = with_bytes;
#if defined(_WIN32)
    process_ = static_cast<unsigned long>(_getpid());
#else
    process_ = static_cast<unsigned long>(::getpid());
#endif
    return {};
}

void Trace::record(const QuorSimCall& call)
{
    char numbers[96];
    const char* entry = call.entry >= 0 && call.entry < 4 ? entry_names[call.entry] : "?";
    std::snprintf(numbers, sizeof numbers, "%lu %s %ld %ld %ld", process_, entry,
                  static_cast<long>(call.address), static_cast<long>(call.length),
                  static_cast<long>(call.result));
    line_ = numbers;
    if (call.entry == QUORSIM_WRITE && pending_ != nullptr && pending_length_ >= 0) {
        const auto length = static_cast<std::size_t>(pending_length_);
        std::snprintf(numbers, sizeof numbers, " %016llx",
                      static_cast<unsigned long long>(trace_digest(pending_, length)));
        line_ += numbers;
        if (with_bytes_) {
            line_ += ' ';
            append_hex(line_, pending_, length);
        }
    }
    pending_ = nullptr;
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), file_);
}

}  // namespace quorsim
