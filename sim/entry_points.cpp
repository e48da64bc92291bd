// The simulated QuorApi: the board library's four entry points over simulated XRAM, in memory
// or in an image file. Each checks the state of XRAM access and asks the fault layer before it
// moves bytes through the XRAM backend, and ends in answer(), which logs the call and keeps the
// cause of an answer besides 0.
#include <atomic>
#include <cstdint>

#include "platform/io/quorapi.h"
#include "sim/quorsim.h"
#include "sim/sim_state.h"

#define QUORSIM_ENTRY extern "C" QUORSIM_EXPORT std::int32_t QUORAPI_CALL

namespace {

namespace Quor = Platform::IO::Quor;
using quorsim::Fault;
using quorsim::sim;
using quorsim::Simulator;

constexpr Quor::XramHandle issued_handle = 0x51A70001;  // not 0 nor small: an unset handle fails

// Calls of the entry points running at this moment. Atomic, as it is how the simulator notices
// callers that do not serialise.
std::atomic<int> calls_running{0};

class CallInProgress {
public:
    CallInProgress()
    {
        if (calls_running.fetch_add(1) != 0)
            quorsim::overlaps.fetch_add(1);
    }
    ~CallInProgress() { calls_running.fetch_sub(1); }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
};

// Every entry point ends here with its answer: the last call of its entry, the log, and for an
// answer besides 0 the cause.
inline std::int32_t answer(Simulator& s, std::int32_t entry, std::int32_t address,
                           std::int32_t length, std::int32_t result)
{
    const QuorSimCall call{entry, address, length, result};
    quorsim::Causes& causes = s.causes;
    causes.last_call[entry] = call;
    if (entry == QUORSIM_OPEN && result != QUORSIM_BUSY)
        causes.busy_streak = 0;
    if (result != 0)
        causes.note_failure(call);
    else if (causes.pending.kind != quorsim::Reason::none)
        causes.pending.clear();
    if (s.logging)
        s.log.push_back(call);
    if (s.trace.on())
        s.trace.record(call);
    return result;
}

// Why an armed fault fires. Out of the way of the calls that succeed.
__attribute__((noinline)) void explain_fault(Simulator& s, const Fault& fault)
{
    if (fault.kind == quorsim::FaultKind::disk_full)
        s.causes.pending.say(s.xram.no_space_error());
    else
        s.causes.pending.say("a fault armed in the settings");
}

// Counts this call of `entry`; the fault armed for it, if any, else null.
inline const Fault* take_fault(Simulator& s, std::int32_t entry)
{
    const Fault* fault = s.faults.take(entry);
    if (fault != nullptr)
        explain_fault(s, *fault);
    return fault;
}

bool in_range(Simulator& s, std::int32_t address, std::int32_t length)
{
    const std::uint64_t size = s.xram.reach();
    if (address >= 0 && length >= 0 &&
        static_cast<std::uint64_t>(address) + static_cast<std::uint64_t>(length) <= size)
        return true;
    s.causes.pending.say_outside(size);
    return false;
}

// The checks every transfer and close passes before its own work. 0 when it may go on.
std::int32_t access_check(const Simulator& s, Quor::XramHandle handle)
{
    if (!s.faults.powered())
        return QUORSIM_NO_POWER;
    if (!s.open || handle != issued_handle)
        return QUORSIM_NOT_OPEN;
    return 0;
}

// Stores length bytes at address, honouring an armed power cut. The result the write answers
// if storing ends it early, else 0.
std::int32_t store_bytes(Simulator& s, std::uint32_t address, const unsigned char* buffer,
                         std::uint32_t length)
{
    bool cut = false;
    const std::uint64_t count = s.faults.spend_power_budget(length, &cut);
    if (!s.xram.write(address, buffer, static_cast<std::uint32_t>(count), &s.causes.pending))
        return QUORSIM_NO_IMAGE;
    s.counters.bytes_written += count;
    if (cut) {
        s.faults.cut_power();
        s.open = false;
        s.xram.end_access();
        return QUORSIM_NO_POWER;
    }
    return 0;
}

}  // namespace

// Checks, in order: power, a broken image, an armed fault, busy answers still to give, and
// another process's lock on the image; only then is access open and the handle issued.
QUORSIM_ENTRY QuorInitXRAM(Quor::XramHandle* handle, std::int32_t /*mode*/)
{
    const CallInProgress call;
    Simulator& s = sim();
    ++s.counters.opens;
    if (s.open)
        quorsim::overlaps.fetch_add(1);
    if (!s.faults.powered())
        return answer(s, QUORSIM_OPEN, 0, 0, QUORSIM_NO_POWER);
    if (s.xram.refusal() != 0) {
        s.causes.pending.say(s.xram.refusal_cause());
        return answer(s, QUORSIM_OPEN, 0, 0, s.xram.refusal());
    }
    if (const Fault* fault = take_fault(s, QUORSIM_OPEN))
        return answer(s, QUORSIM_OPEN, 0, 0, fault->result);
    if (s.faults.take_busy_answer()) {
        s.causes.pending.say("busy answers armed in the settings");
        return answer(s, QUORSIM_OPEN, 0, 0, QUORSIM_BUSY);
    }
    if (const std::int32_t refused = s.xram.begin_access(&s.causes.pending))
        return answer(s, QUORSIM_OPEN, 0, 0, refused);
    *handle = issued_handle;
    s.open = true;
    s.opened();
    return answer(s, QUORSIM_OPEN, 0, 0, 0);
}

// Checks, in order: power and open access with the issued handle, the range, an armed fault;
// then the bytes are read.
QUORSIM_ENTRY QuorReadXRAM(Quor::XramHandle handle, std::int32_t address, unsigned char* buffer,
                           std::int32_t length)
{
    const CallInProgress call;
    Simulator& s = sim();
    ++s.counters.reads;
    if (const std::int32_t refused = access_check(s, handle))
        return answer(s, QUORSIM_READ, address, length, refused);
    if (!in_range(s, address, length))
        return answer(s, QUORSIM_READ, address, length, QUORSIM_OUT_OF_RANGE);
    if (const Fault* fault = take_fault(s, QUORSIM_READ))
        return answer(s, QUORSIM_READ, address, length, fault->result);
    if (!s.xram.read(static_cast<std::uint32_t>(address), buffer,
                     static_cast<std::uint32_t>(length), &s.causes.pending))
        return answer(s, QUORSIM_READ, address, length, QUORSIM_NO_IMAGE);
    s.counters.bytes_read += static_cast<std::uint32_t>(length);
    return answer(s, QUORSIM_READ, address, length, 0);
}

// Checks, in order: power and open access with the issued handle, the range; then the observer
// sees the bytes, an armed fault answers (storing them first if so armed), and the power cut's
// byte budget decides how many of them are stored.
QUORSIM_ENTRY QuorWriteXRAM(Quor::XramHandle handle, std::int32_t address,
                            const unsigned char* buffer, std::int32_t length)
{
    const CallInProgress call;
    Simulator& s = sim();
    ++s.counters.writes;
    if (const std::int32_t refused = access_check(s, handle))
        return answer(s, QUORSIM_WRITE, address, length, refused);
    if (!in_range(s, address, length))
        return answer(s, QUORSIM_WRITE, address, length, QUORSIM_OUT_OF_RANGE);
    const auto at = static_cast<std::uint32_t>(address);
    const auto count = static_cast<std::uint32_t>(length);
    if (s.trace.on())
        s.trace.note_write(buffer, length);
    if (s.write_observer)
        s.write_observer(s.write_observer_context, address, buffer, length);
    if (const Fault* fault = take_fault(s, QUORSIM_WRITE)) {
        const std::int32_t result = fault->result;
        if (fault->kind == quorsim::FaultKind::store_and_answer) {
            if (const std::int32_t ended = store_bytes(s, at, buffer, count))
                return answer(s, QUORSIM_WRITE, address, length, ended);
        }
        return answer(s, QUORSIM_WRITE, address, length, result);
    }
    return answer(s, QUORSIM_WRITE, address, length, store_bytes(s, at, buffer, count));
}

// Checks power and open access with the issued handle; then access is closed, and an armed
// fault changes only the answer.
QUORSIM_ENTRY QuorUninitXRAM(Quor::XramHandle handle)
{
    const CallInProgress call;
    Simulator& s = sim();
    ++s.counters.closes;
    if (const std::int32_t refused = access_check(s, handle))
        return answer(s, QUORSIM_CLOSE, 0, 0, refused);
    // The access is closed whatever the answer.
    s.open = false;
    s.xram.end_access();
    if (const Fault* fault = take_fault(s, QUORSIM_CLOSE))
        return answer(s, QUORSIM_CLOSE, 0, 0, fault->result);
    return answer(s, QUORSIM_CLOSE, 0, 0, 0);
}

// Which XRAM this library reaches: none that another process reaches through this library
// unseen. Memory XRAM is the process's own, and an image file is kept to one process at a time
// by the image's own locks, so the library makes no owner marks for either.
extern "C" QUORSIM_EXPORT const char* QUORAPI_CALL QuorXramName()
{
    return nullptr;
}
