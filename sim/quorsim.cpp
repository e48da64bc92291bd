// The simulated QuorApi: the board library's four entry points over XRAM held in memory.
#include "sim/quorsim.h"

#include <cstring>
#include <vector>

#include "platform/io/quorapi.h"

#define QUORSIM_ENTRY extern "C" QUORSIM_EXPORT std::int32_t QUORAPI_CALL

namespace {

namespace Quor = Platform::IO::Quor;

constexpr std::uint32_t xram_size = 0x90000;
constexpr Quor::XramHandle issued_handle = 0x51A70001;
constexpr std::uint32_t max_faults = 64;
constexpr int entry_count = 4;

struct Fault {
    std::int32_t entry;
    std::uint64_t at_call;  // value of that entry's call counter at which it fires
    std::int32_t result;
    bool store_anyway;
};

struct Simulator {
    unsigned char xram[xram_size];
    bool open = false;
    bool powered = true;
    bool power_cut_armed = false;
    std::uint64_t power_budget = 0;
    std::uint32_t busy_answers = 0;
    std::uint64_t calls_of[entry_count] = {};
    Fault faults[max_faults] = {};
    std::uint32_t fault_count = 0;
    std::vector<QuorSimCall> log;
};

Simulator& sim()
{
    static Simulator* instance = new Simulator{};
    return *instance;
}

// The fault armed for this call of `entry`, if any; it is disarmed as it fires.
const Fault* take_fault(std::int32_t entry)
{
    Simulator& s = sim();
    const std::uint64_t call = ++s.calls_of[entry];
    for (std::uint32_t i = 0; i < s.fault_count; ++i) {
        if (s.faults[i].entry == entry && s.faults[i].at_call == call) {
            static Fault fired;
            fired = s.faults[i];
            s.faults[i] = s.faults[--s.fault_count];
            return &fired;
        }
    }
    return nullptr;
}

std::int32_t logged(std::int32_t entry, std::int32_t address, std::int32_t length,
                    std::int32_t result)
{
    sim().log.push_back(QuorSimCall{entry, address, length, result});
    return result;
}

bool in_range(std::int32_t address, std::int32_t length)
{
    return address >= 0 && length >= 0 &&
           static_cast<std::uint64_t>(address) + static_cast<std::uint64_t>(length) <= xram_size;
}

// The checks every transfer and close passes before its own work. 0 when it may go on.
std::int32_t access_check(Quor::XramHandle handle)
{
    const Simulator& s = sim();
    if (!s.powered)
        return QUORSIM_NO_POWER;
    if (!s.open || handle != issued_handle)
        return QUORSIM_NOT_OPEN;
    return 0;
}

// Stores length bytes at address, honouring an armed power cut. False when the power went.
bool store_bytes(std::int32_t address, const unsigned char* buffer, std::int32_t length)
{
    Simulator& s = sim();
    auto count = static_cast<std::uint64_t>(length);
    bool cut = false;
    if (s.power_cut_armed) {
        if (count > s.power_budget) {
            count = s.power_budget;
            cut = true;
        }
        s.power_budget -= count;
    }
    if (count > 0)
        std::memcpy(s.xram + address, buffer, static_cast<std::size_t>(count));
    if (cut) {
        s.powered = false;
        s.power_cut_armed = false;
        s.open = false;
    }
    return !cut;
}

}  // namespace

QUORSIM_ENTRY QuorInitXRAM(Quor::XramHandle* handle, std::int32_t /*mode*/)
{
    Simulator& s = sim();
    if (!s.powered)
        return logged(QUORSIM_OPEN, 0, 0, QUORSIM_NO_POWER);
    if (const Fault* fault = take_fault(QUORSIM_OPEN))
        return logged(QUORSIM_OPEN, 0, 0, fault->result);
    if (s.busy_answers > 0) {
        if (s.busy_answers != UINT32_MAX)
            --s.busy_answers;
        return logged(QUORSIM_OPEN, 0, 0, QUORSIM_BUSY);
    }
    *handle = issued_handle;
    s.open = true;
    return logged(QUORSIM_OPEN, 0, 0, 0);
}

QUORSIM_ENTRY QuorReadXRAM(Quor::XramHandle handle, std::int32_t address, unsigned char* buffer,
                           std::int32_t length)
{
    if (const std::int32_t refused = access_check(handle))
        return logged(QUORSIM_READ, address, length, refused);
    if (!in_range(address, length))
        return logged(QUORSIM_READ, address, length, QUORSIM_OUT_OF_RANGE);
    if (const Fault* fault = take_fault(QUORSIM_READ))
        return logged(QUORSIM_READ, address, length, fault->result);
    if (length > 0)
        std::memcpy(buffer, sim().xram + address, static_cast<std::size_t>(length));
    return logged(QUORSIM_READ, address, length, 0);
}

QUORSIM_ENTRY QuorWriteXRAM(Quor::XramHandle handle, std::int32_t address,
                            const unsigned char* buffer, std::int32_t length)
{
    if (const std::int32_t refused = access_check(handle))
        return logged(QUORSIM_WRITE, address, length, refused);
    if (!in_range(address, length))
        return logged(QUORSIM_WRITE, address, length, QUORSIM_OUT_OF_RANGE);
    if (const Fault* fault = take_fault(QUORSIM_WRITE)) {
        const std::int32_t result = fault->result;
        if (fault->store_anyway && !store_bytes(address, buffer, length))
            return logged(QUORSIM_WRITE, address, length, QUORSIM_NO_POWER);
        return logged(QUORSIM_WRITE, address, length, result);
    }
    if (!store_bytes(address, buffer, length))
        return logged(QUORSIM_WRITE, address, length, QUORSIM_NO_POWER);
    return logged(QUORSIM_WRITE, address, length, 0);
}

QUORSIM_ENTRY QuorUninitXRAM(Quor::XramHandle handle)
{
    if (const std::int32_t refused = access_check(handle))
        return logged(QUORSIM_CLOSE, 0, 0, refused);
    // The access is closed whatever the answer.
    sim().open = false;
    if (const Fault* fault = take_fault(QUORSIM_CLOSE))
        return logged(QUORSIM_CLOSE, 0, 0, fault->result);
    return logged(QUORSIM_CLOSE, 0, 0, 0);
}

extern "C" {

uint32_t quorsim_xram_size(void)
{
    return xram_size;
}

unsigned char* quorsim_xram(void)
{
    return sim().xram;
}

void quorsim_reset(void)
{
    Simulator& s = sim();
    std::memset(s.xram, 0, sizeof s.xram);
    s.open = false;
    s.powered = true;
    s.power_cut_armed = false;
    s.power_budget = 0;
    quorsim_clear_faults();
    s.log.clear();
}

int quorsim_fail_at(int32_t entry, uint32_t nth, int32_t result, int store_anyway)
{
    Simulator& s = sim();
    if (entry < 0 || entry >= entry_count || nth == 0 || s.fault_count == max_faults)
        return -1;
    s.faults[s.fault_count++] =
        Fault{entry, s.calls_of[entry] + nth, result, store_anyway != 0};
    return 0;
}

void quorsim_clear_faults(void)
{
    Simulator& s = sim();
    s.fault_count = 0;
    s.busy_answers = 0;
}

void quorsim_busy(uint32_t count)
{
    sim().busy_answers = count;
}

void quorsim_cut_power_after(uint64_t bytes)
{
    Simulator& s = sim();
    s.power_cut_armed = true;
    s.power_budget = bytes;
}

void quorsim_restore_power(void)
{
    Simulator& s = sim();
    s.powered = true;
    s.power_cut_armed = false;
    s.open = false;
}

int quorsim_powered(void)
{
    return sim().powered ? 1 : 0;
}

uint32_t quorsim_call_count(void)
{
    return static_cast<uint32_t>(sim().log.size());
}

int quorsim_call(uint32_t i, QuorSimCall* call)
{
    const Simulator& s = sim();
    if (i >= s.log.size())
        return -1;
    *call = s.log[i];
    return 0;
}

void quorsim_clear_log(void)
{
    sim().log.clear();
}

}  // extern "C"
