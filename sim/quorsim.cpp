// The simulated QuorApi: the board library's four entry points over simulated XRAM, in memory
// or in an image file.
#include "sim/quorsim.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/quorapi.h"
#include "sim/image_file.h"
#include "sim/settings.h"

#define QUORSIM_ENTRY extern "C" QUORSIM_EXPORT std::int32_t QUORAPI_CALL

namespace {

namespace Quor = Platform::IO::Quor;

constexpr std::uint32_t xram_size = 0x90000;
constexpr Quor::XramHandle issued_handle = 0x51A70001;  // not 0 nor small: an unset handle fails
constexpr std::uint32_t max_faults = 64;
constexpr int entry_count = 4;

struct Fault {
    std::int32_t entry;
    std::uint64_t at_call;  // value of that entry's call counter at which it fires
    std::int32_t result;
    bool store_anyway;
};

// The call log: the last QUORSIM_LOG_CAPACITY calls in a ring, oldest first, and a count of
// the older calls it dropped to make room.
class CallLog {
public:
    static constexpr std::size_t capacity = QUORSIM_LOG_CAPACITY;

    void push_back(const QuorSimCall& call)
    {
        if (calls_.size() < capacity) {
            calls_.push_back(call);
            return;
        }
        calls_[oldest_] = call;
        oldest_ = (oldest_ + 1) % calls_.size();
        ++dropped_;
    }
    std::size_t size() const { return calls_.size(); }
    // Call i, counted from the oldest kept; i < size().
    const QuorSimCall& operator[](std::size_t i) const
    {
        return calls_[(oldest_ + i) % calls_.size()];
    }
    std::uint64_t dropped() const { return dropped_; }
    void clear()
    {
        calls_.clear();
        oldest_ = 0;
        dropped_ = 0;
    }

private:
    std::vector<QuorSimCall> calls_;
    std::size_t oldest_ = 0;  // where the oldest call lies once the ring is full
    std::uint64_t dropped_ = 0;
};

struct Simulator {
    Simulator();

    // Where XRAM lives: `memory` unless an image is set.
    std::unique_ptr<unsigned char[]> memory{new unsigned char[xram_size]()};
    std::unique_ptr<quorsim::ImageFile> image;
    bool image_broken = false;  // an image was asked for and could not be opened
    bool durable = false;
    bool session_hold = false;  // quorsim_hold_image: the lock stays ours across closes

    bool open = false;
    bool powered = true;
    bool power_cut_armed = false;
    std::uint64_t power_budget = 0;
    std::uint32_t busy_answers = 0;
    std::uint64_t calls_of[entry_count] = {};
    Fault faults[max_faults] = {};
    std::uint32_t fault_count = 0;
    QuorSimCounters counters{};
    QuorSimWriteObserver write_observer = nullptr;
    void* write_observer_context = nullptr;
    bool logging = true;
    CallLog log;
    std::string last_error;
};

// Calls of the entry points running at this moment, and the overlaps seen so far. Atomic, as
// they are how the simulator notices callers that do not serialise.
std::atomic<int> calls_running{0};
std::atomic<std::uint64_t> overlaps{0};

class CallInProgress {
public:
    CallInProgress()
    {
        if (calls_running.fetch_add(1) != 0)
            overlaps.fetch_add(1);
    }
    ~CallInProgress() { calls_running.fetch_sub(1); }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
};

Simulator& sim()
{
    // Never destroyed: entry points may be called during the process's own tear-down.
    static Simulator* instance = new Simulator;
    return *instance;
}

void report(const std::string& message)
{
    std::fprintf(stderr, "quorsim: %s\n", message.c_str());
}

bool set_image(Simulator& s, const char* path, bool durable, std::string* error)
{
    if (path == nullptr || *path == '\0') {
        s.image.reset();
        s.image_broken = false;
        s.durable = false;
        return true;
    }
    auto image = std::make_unique<quorsim::ImageFile>();
    if (!image->open(path, xram_size, error))
        return false;
    s.image = std::move(image);
    s.image_broken = false;
    s.durable = durable;
    s.session_hold = false;
    return true;
}

bool arm_faults(Simulator& s, const char* text, std::string* error)
{
    std::vector<quorsim::FaultSetting> settings;
    if (!quorsim::parse_fault_settings(text, &settings, error))
        return false;
    std::uint32_t fails = 0;
    for (const auto& setting : settings)
        fails += setting.kind == quorsim::FaultSetting::fail ? 1 : 0;
    if (s.fault_count + fails > max_faults) {
        *error = "too many faults armed at once (at most " + std::to_string(max_faults) + ")";
        return false;
    }
    for (const auto& setting : settings) {
        switch (setting.kind) {
        case quorsim::FaultSetting::busy:
            s.busy_answers = static_cast<std::uint32_t>(setting.count);
            break;
        case quorsim::FaultSetting::power_cut:
            s.power_cut_armed = true;
            s.power_budget = setting.count;
            break;
        case quorsim::FaultSetting::fail:
            s.faults[s.fault_count++] =
                Fault{setting.entry, s.calls_of[setting.entry] + setting.count, setting.result,
                      setting.store_anyway};
            break;
        }
    }
    return true;
}

Simulator::Simulator()
{
    std::string error;
    const char* durable_setting = std::getenv("QUORSIM_DURABLE");
    const bool want_durable = durable_setting != nullptr && std::strcmp(durable_setting, "1") == 0;
    if (durable_setting != nullptr && *durable_setting != '\0' && !want_durable &&
        std::strcmp(durable_setting, "0") != 0)
        report("QUORSIM_DURABLE must be 0 or 1, not '" + std::string(durable_setting) +
               "'; writes are not flushed");
    if (!set_image(*this, std::getenv("QUORSIM_IMAGE"), want_durable, &error)) {
        report("QUORSIM_IMAGE: " + error + "; every call will fail");
        image_broken = true;
    }
    if (const char* faults_setting = std::getenv("QUORSIM_FAULTS")) {
        if (!arm_faults(*this, faults_setting, &error))
            report("QUORSIM_FAULTS: " + error + "; no fault armed");
    }
}

// The fault armed for this call of `entry`, if any; it is disarmed as it fires.
bool take_fault(std::int32_t entry, Fault* fired)
{
    Simulator& s = sim();
    const std::uint64_t call = ++s.calls_of[entry];
    for (std::uint32_t i = 0; i < s.fault_count; ++i) {
        if (s.faults[i].entry == entry && s.faults[i].at_call == call) {
            *fired = s.faults[i];
            s.faults[i] = s.faults[--s.fault_count];
            return true;
        }
    }
    return false;
}

std::int32_t logged(std::int32_t entry, std::int32_t address, std::int32_t length,
                    std::int32_t result)
{
    Simulator& s = sim();
    if (s.logging)
        s.log.push_back(QuorSimCall{entry, address, length, result});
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

bool read_xram(std::uint32_t address, unsigned char* buffer, std::uint32_t length)
{
    Simulator& s = sim();
    if (s.image)
        return s.image->read(address, buffer, length);
    if (length > 0)
        std::memcpy(buffer, s.memory.get() + address, length);
    return true;
}

bool write_xram(std::uint32_t address, const unsigned char* buffer, std::uint32_t length)
{
    Simulator& s = sim();
    if (s.image)
        return s.image->write(address, buffer, length, s.durable);
    if (length > 0)
        std::memcpy(s.memory.get() + address, buffer, length);
    return true;
}

// Stores length bytes at address, honouring an armed power cut. The result the write answers
// if storing ends it early, else 0.
std::int32_t store_bytes(std::uint32_t address, const unsigned char* buffer, std::uint32_t length)
{
    Simulator& s = sim();
    std::uint64_t count = length;
    bool cut = false;
    if (s.power_cut_armed && count > s.power_budget) {
        count = s.power_budget;
        cut = true;
    }
    if (s.power_cut_armed)
        s.power_budget -= count;
    if (!write_xram(address, buffer, static_cast<std::uint32_t>(count)))
        return QUORSIM_NO_IMAGE;
    s.counters.bytes_written += count;
    if (cut) {
        s.powered = false;
        s.power_cut_armed = false;
        s.open = false;
        if (s.image && !s.session_hold)
            s.image->unlock();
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
        overlaps.fetch_add(1);
    if (!s.powered)
        return logged(QUORSIM_OPEN, 0, 0, QUORSIM_NO_POWER);
    if (s.image_broken)
        return logged(QUORSIM_OPEN, 0, 0, QUORSIM_NO_IMAGE);
    Fault fault{};
    if (take_fault(QUORSIM_OPEN, &fault))
        return logged(QUORSIM_OPEN, 0, 0, fault.result);
    if (s.busy_answers > 0) {
        if (s.busy_answers != UINT32_MAX)
            --s.busy_answers;
        return logged(QUORSIM_OPEN, 0, 0, QUORSIM_BUSY);
    }
    if (s.image && !s.session_hold && !s.image->try_lock())
        return logged(QUORSIM_OPEN, 0, 0, QUORSIM_BUSY);
    *handle = issued_handle;
    s.open = true;
    return logged(QUORSIM_OPEN, 0, 0, 0);
}

// Checks, in order: power and open access with the issued handle, the range, an armed fault;
// then the bytes are read.
QUORSIM_ENTRY QuorReadXRAM(Quor::XramHandle handle, std::int32_t address, unsigned char* buffer,
                           std::int32_t length)
{
    const CallInProgress call;
    ++sim().counters.reads;
    if (const std::int32_t refused = access_check(handle))
        return logged(QUORSIM_READ, address, length, refused);
    if (!in_range(address, length))
        return logged(QUORSIM_READ, address, length, QUORSIM_OUT_OF_RANGE);
    Fault fault{};
    if (take_fault(QUORSIM_READ, &fault))
        return logged(QUORSIM_READ, address, length, fault.result);
    if (!read_xram(static_cast<std::uint32_t>(address), buffer, static_cast<std::uint32_t>(length)))
        return logged(QUORSIM_READ, address, length, QUORSIM_NO_IMAGE);
    sim().counters.bytes_read += static_cast<std::uint32_t>(length);
    return logged(QUORSIM_READ, address, length, 0);
}

// Checks, in order: power and open access with the issued handle, the range; then the observer
// sees the bytes, an armed fault answers (storing them first if so armed), and the power cut's
// byte budget decides how many of them are stored.
QUORSIM_ENTRY QuorWriteXRAM(Quor::XramHandle handle, std::int32_t address,
                            const unsigned char* buffer, std::int32_t length)
{
    const CallInProgress call;
    ++sim().counters.writes;
    if (const std::int32_t refused = access_check(handle))
        return logged(QUORSIM_WRITE, address, length, refused);
    if (!in_range(address, length))
        return logged(QUORSIM_WRITE, address, length, QUORSIM_OUT_OF_RANGE);
    const auto at = static_cast<std::uint32_t>(address);
    const auto count = static_cast<std::uint32_t>(length);
    Simulator& s = sim();
    if (s.write_observer)
        s.write_observer(s.write_observer_context, address, buffer, length);
    Fault fault{};
    if (take_fault(QUORSIM_WRITE, &fault)) {
        if (fault.store_anyway) {
            if (const std::int32_t ended = store_bytes(at, buffer, count))
                return logged(QUORSIM_WRITE, address, length, ended);
        }
        return logged(QUORSIM_WRITE, address, length, fault.result);
    }
    return logged(QUORSIM_WRITE, address, length, store_bytes(at, buffer, count));
}

// Checks power and open access with the issued handle; then access is closed, and an armed
// fault changes only the answer.
QUORSIM_ENTRY QuorUninitXRAM(Quor::XramHandle handle)
{
    const CallInProgress call;
    ++sim().counters.closes;
    if (const std::int32_t refused = access_check(handle))
        return logged(QUORSIM_CLOSE, 0, 0, refused);
    // The access is closed whatever the answer.
    Simulator& s = sim();
    s.open = false;
    if (s.image && !s.session_hold)
        s.image->unlock();
    Fault fault{};
    if (take_fault(QUORSIM_CLOSE, &fault))
        return logged(QUORSIM_CLOSE, 0, 0, fault.result);
    return logged(QUORSIM_CLOSE, 0, 0, 0);
}

extern "C" {

uint32_t quorsim_xram_size(void)
{
    return xram_size;
}

unsigned char* quorsim_xram(void)
{
    Simulator& s = sim();
    return s.image ? nullptr : s.memory.get();
}

void quorsim_reset(void)
{
    Simulator& s = sim();
    std::memset(s.memory.get(), 0, xram_size);
    if (s.open && s.image && !s.session_hold)
        s.image->unlock();
    s.open = false;
    s.powered = true;
    s.power_cut_armed = false;
    s.power_budget = 0;
    quorsim_clear_faults();
    s.log.clear();
    overlaps = 0;
}

int quorsim_use_image(const char* path, int durable)
{
    Simulator& s = sim();
    if (s.open) {
        s.last_error = "XRAM access is open";
        return -1;
    }
    return set_image(s, path, durable != 0, &s.last_error) ? 0 : -1;
}

const char* quorsim_last_error(void)
{
    return sim().last_error.c_str();
}

int quorsim_hold_image(uint32_t wait_ms)
{
    Simulator& s = sim();
    if (!s.image || s.session_hold)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!s.image->try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            s.last_error = "another process holds the image";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    s.session_hold = true;
    return 0;
}

void quorsim_release_image(void)
{
    Simulator& s = sim();
    if (s.image && s.session_hold) {
        s.session_hold = false;
        if (!s.open)
            s.image->unlock();
    }
}

int quorsim_fail_at(int32_t entry, uint32_t nth, int32_t result, int store_anyway)
{
    Simulator& s = sim();
    if (entry < 0 || entry >= entry_count || nth == 0 || s.fault_count == max_faults)
        return -1;
    s.faults[s.fault_count++] = Fault{entry, s.calls_of[entry] + nth, result, store_anyway != 0};
    return 0;
}

int quorsim_apply_faults(const char* settings)
{
    Simulator& s = sim();
    return arm_faults(s, settings != nullptr ? settings : "", &s.last_error) ? 0 : -1;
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

void quorsim_counters(QuorSimCounters* counters)
{
    *counters = sim().counters;
}

void quorsim_set_write_observer(QuorSimWriteObserver observer, void* context)
{
    Simulator& s = sim();
    s.write_observer = observer;
    s.write_observer_context = context;
}

uint64_t quorsim_overlaps(void)
{
    return overlaps.load();
}

void quorsim_set_logging(int on)
{
    sim().logging = on != 0;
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

uint64_t quorsim_calls_dropped(void)
{
    return sim().log.dropped();
}

void quorsim_clear_log(void)
{
    sim().log.clear();
}

}  // extern "C"
