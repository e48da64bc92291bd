// The simulated QuorApi: the board library's four entry points over simulated XRAM, in memory
// or in an image file.
#include "sim/quorsim.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
// Every board's XRAM reaches at least this far: the device must accept every offset up to the
// store's last byte, 0x86FFF. An image shorter than this is refused.
constexpr std::uint64_t min_image_size = 0x87000;
// Transfers take a signed 32-bit address: XRAM in a longer image ends here.
constexpr std::uint64_t max_xram_reach = 0x80000000;

struct Fault {
    std::int32_t entry;
    std::uint64_t at_call;  // value of that entry's call counter at which it fires
    std::int32_t result;
    bool store_anyway;
    bool no_space = false;  // a write that finds the image's disk full
};

// The image file that is XRAM, when one is set.
struct ImageState {
    std::string path;                          // empty: XRAM in memory
    std::unique_ptr<quorsim::ImageFile> file;  // null while there is no file yet: blank XRAM
    bool must_exist = false;                   // no blank XRAM: a missing file is refused
    bool read_only = false;
    std::string write_refusal;  // not empty: every write is refused, for this reason
    std::int32_t refusal = 0;   // not 0: every opening answers it, for refusal_cause
    std::string refusal_cause;
    bool claim = true;                // take the in-use lock at the first opening, for good
    bool overridden = false;          // quorsim_claim_image forced past another process's lock
    std::uint64_t reach = xram_size;  // XRAM's size during the open access

    bool set() const { return !path.empty(); }
};

// Why an answer besides 0 is being given, kept as the facts that the simulator has at the time;
// quorsim_last_cause puts them in words only when it is asked, so that a failing call builds no
// string it does not need.
struct Reason {
    enum Kind : std::uint8_t { none, fixed, made, outside } kind = none;
    const char* fixed_words = "";  // fixed: words that never change
    std::string made_words;        // made: words built at the time (a path, the system's words)
    std::uint64_t reach = 0;       // outside: XRAM's size, which the transfer reached past

    void clear()
    {
        kind = none;
        made_words.clear();
    }
};

// An answer besides 0, with what its words need.
struct Failure {
    QuorSimCall call{};
    Reason reason;
    std::uint32_t busy_streak = 0;  // busy openings: how many in a row, this one included
    std::int64_t busy_ms = 0;       // and for how long the device had answered busy
};

// What the simulator can say about its answers beyond their numbers.
struct Causes {
    Reason pending;         // the reason for the answer being made; answer() takes it
    Failure failure;        // the last answer that was not 0
    bool described = true;  // `last` holds the words for `failure`
    std::string last;       // the words, once asked for
    QuorSimCall last_call[entry_count] = {};
    std::uint32_t busy_streak = 0;  // openings answered busy in a row
    std::chrono::steady_clock::time_point busy_since;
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
        oldest_ = (oldest_ + 1) % capacity;
        ++dropped_;
    }
    std::size_t size() const { return calls_.size(); }
    // Call i, counted from the oldest kept; i < size().
    const QuorSimCall& operator[](std::size_t i) const { return calls_[(oldest_ + i) % capacity]; }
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
    ImageState image;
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
    Fault fired{};  // the fault that the call being made fires
    QuorSimCounters counters{};
    QuorSimWriteObserver write_observer = nullptr;
    void* write_observer_context = nullptr;
    bool logging = true;
    CallLog log;
    std::string last_error;
    Causes causes;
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

// An image that exists must hold at least the store's XRAM; nothing ever grows it. 0 when it
// does, else the answer that refuses it, with the reason in *error.
std::int32_t check_size(const quorsim::ImageFile& file, const std::string& path,
                        std::uint64_t* size, std::string* error)
{
    if (!file.size(size, error))
        return QUORSIM_NO_IMAGE;
    if (*size >= min_image_size)
        return 0;
    *error = path + " holds " + std::to_string(*size) + " bytes, fewer than the " +
             std::to_string(min_image_size) + " of XRAM that the store needs; it is not grown";
    return QUORSIM_SHORT_IMAGE;
}

// Makes XRAM the image at `path` as `flags` say (NULL or "": XRAM in memory). A file that does
// not exist is blank XRAM, created at the first write, unless QUORSIM_IMAGE_MUST_EXIST. On
// failure says why, sets *refusal to the answer it deserves, and changes nothing.
bool set_image(Simulator& s, const char* path, std::uint32_t flags, std::string* error,
               std::int32_t* refusal)
{
    *refusal = QUORSIM_NO_IMAGE;
    ImageState next;
    if (path != nullptr && *path != '\0') {
        next.path = path;
        next.must_exist = (flags & QUORSIM_IMAGE_MUST_EXIST) != 0;
        next.read_only = (flags & QUORSIM_IMAGE_READ_ONLY) != 0;
        next.claim = !next.read_only;
        auto file = std::make_unique<quorsim::ImageFile>();
        const auto access = next.read_only ? quorsim::ImageFile::Access::read_only
                                           : quorsim::ImageFile::Access::read_write;
        switch (file->open(next.path, access, error)) {
        case quorsim::ImageFile::Opened::failed:
            return false;
        case quorsim::ImageFile::Opened::missing:
            if (next.must_exist) {
                *error = "cannot open " + next.path + ": " + std::strerror(ENOENT);
                return false;
            }
            break;
        case quorsim::ImageFile::Opened::ok: {
            std::uint64_t size = 0;
            *refusal = check_size(*file, next.path, &size, error);
            if (*refusal != 0)
                return false;
            next.file = std::move(file);
            break;
        }
        }
        if (next.read_only)
            next.write_refusal = "cannot write " + next.path + ": it is open read-only";
    }
    s.image = std::move(next);
    s.durable = s.image.set() && (flags & QUORSIM_IMAGE_DURABLE) != 0;
    s.session_hold = false;
    return true;
}

// QUORSIM_IMAGE, for an application: a file that cannot be written is used read-only, and an
// image that cannot be used at all makes every opening answer why.
void adopt_image_setting(Simulator& s, const char* path, bool durable)
{
    std::string error;
    std::int32_t refusal = 0;
    const std::uint32_t flags = durable ? QUORSIM_IMAGE_DURABLE : 0;
    if (set_image(s, path, flags, &error, &refusal))
        return;
    std::string read_only_error;
    if (refusal == QUORSIM_NO_IMAGE &&
        set_image(s, path, flags | QUORSIM_IMAGE_READ_ONLY | QUORSIM_IMAGE_MUST_EXIST,
                  &read_only_error, &refusal)) {
        const std::string opening = "cannot open ";
        s.image.write_refusal = error.compare(0, opening.size(), opening) == 0
                                    ? "cannot write " + error.substr(opening.size())
                                    : error;
        report("QUORSIM_IMAGE: " + error + "; it is used read-only, and every write fails");
        return;
    }
    report("QUORSIM_IMAGE: " + error + "; every call will fail");
    s.image.path = path;
    s.image.refusal = refusal;
    s.image.refusal_cause = error;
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
                      setting.store_anyway, setting.no_space};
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
    adopt_image_setting(*this, std::getenv("QUORSIM_IMAGE"), want_durable);
    if (const char* faults_setting = std::getenv("QUORSIM_FAULTS")) {
        if (!arm_faults(*this, faults_setting, &error))
            report("QUORSIM_FAULTS: " + error + "; no fault armed");
    }
}

std::string no_space_error(const Simulator& s)
{
    return quorsim::ImageFile::no_space_error(s.image.set() ? s.image.path : "XRAM");
}

std::string in_use_by_another(const ImageState& image)
{
    const std::string holder = image.file->claimant();
    return image.path + " is in use by " + (holder.empty() ? "another process" : holder);
}

// The reason for the answer being made, in words that never change, in words built now, or as
// the size of XRAM that a transfer reached past.
void because(Simulator& s, const char* words)
{
    s.causes.pending.clear();
    s.causes.pending.kind = Reason::fixed;
    s.causes.pending.fixed_words = words;
}

void because(Simulator& s, std::string words)
{
    s.causes.pending.kind = Reason::made;
    s.causes.pending.made_words = std::move(words);
}

void because_outside(Simulator& s, std::uint64_t reach)
{
    s.causes.pending.clear();
    s.causes.pending.kind = Reason::outside;
    s.causes.pending.reach = reach;
}

// The words for an answer that is not 0, from the reason it was given.
std::string describe_failure(const Failure& failure)
{
    static const char* const names[] = {"opening", "read", "write", "close"};
    const QuorSimCall& call = failure.call;
    const std::string said =
        std::string(names[call.entry]) + " answered " + std::to_string(call.result);
    std::string reason;
    switch (failure.reason.kind) {
    case Reason::none:
        break;
    case Reason::fixed:
        reason = std::string(": ") + failure.reason.fixed_words;
        break;
    case Reason::made:
        reason = ": " + failure.reason.made_words;
        break;
    case Reason::outside:
        reason = ": the transfer of " + std::to_string(call.length) + " bytes at " +
                 std::to_string(call.address) + " reaches outside XRAM (" +
                 std::to_string(failure.reason.reach) + " bytes)";
        break;
    }
    if (call.entry == QUORSIM_OPEN && call.result == QUORSIM_BUSY) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(failure.busy_ms) / 1000);
        return "XRAM access stayed busy for " + std::string(seconds) + " s, " +
               std::to_string(failure.busy_streak) + " openings answered busy" + reason;
    }
    // -1 is the power's answer unless a fault armed it.
    if (call.result == QUORSIM_NO_POWER && failure.reason.kind == Reason::none)
        return said + ": the power is cut";
    if (call.result == QUORSIM_NOT_OPEN && failure.reason.kind == Reason::none)
        return said + ": XRAM access is not open";
    return said + reason;
}

// An answer besides 0 becomes the last one, with its reason; its words wait until asked for.
// Out of the way of the calls that succeed.
__attribute__((noinline)) void note_failure(Simulator& s, const QuorSimCall& call)
{
    Causes& causes = s.causes;
    if (call.entry == QUORSIM_OPEN && call.result == QUORSIM_BUSY) {
        const auto now = std::chrono::steady_clock::now();
        if (causes.busy_streak++ == 0)
            causes.busy_since = now;
        causes.failure.busy_streak = causes.busy_streak;
        causes.failure.busy_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - causes.busy_since).count();
    }
    causes.failure.call = call;
    std::swap(causes.failure.reason, causes.pending);
    causes.pending.clear();
    causes.described = false;
}

// Every entry point ends here with its answer: the last call of its entry, the log, and for an
// answer besides 0 the cause.
inline std::int32_t answer(Simulator& s, std::int32_t entry, std::int32_t address,
                           std::int32_t length, std::int32_t result)
{
    const QuorSimCall call{entry, address, length, result};
    Causes& causes = s.causes;
    causes.last_call[entry] = call;
    if (entry == QUORSIM_OPEN && result != QUORSIM_BUSY)
        causes.busy_streak = 0;
    if (result != 0)
        note_failure(s, call);
    else if (causes.pending.kind != Reason::none)
        causes.pending.clear();
    if (s.logging)
        s.log.push_back(call);
    return result;
}

// Blank XRAM becomes an image file at its first write: zero bytes, as many as XRAM in memory.
// It is taken into the open access with the locks an existing image would have.
bool create_image(Simulator& s)
{
    ImageState& image = s.image;
    auto file = std::make_unique<quorsim::ImageFile>();
    std::string error;
    if (!file->create(image.path, xram_size, &error)) {
        because(s, std::move(error));
        return false;
    }
    if (!file->try_lock()) {
        because(s, image.path + " was created meanwhile by another process, which holds it");
        return false;
    }
    if (image.claim && !image.overridden && !file->try_claim()) {
        image.file = std::move(file);
        because(s, in_use_by_another(image));
        image.file->unlock();
        image.file.reset();
        return false;
    }
    image.file = std::move(file);
    image.reach = xram_size;
    return true;
}

// Before an opening of XRAM access on an image: the image as it is now, its transfer lock, and
// for a process that keeps the store on it, the in-use lock. 0, or what the opening answers.
std::int32_t prepare_image(Simulator& s)
{
    ImageState& image = s.image;
    if (!image.set())
        return 0;
    std::string error;
    if (!image.file) {
        // Blank until the file exists; another process may have made it meanwhile.
        auto file = std::make_unique<quorsim::ImageFile>();
        const auto access = image.read_only ? quorsim::ImageFile::Access::read_only
                                            : quorsim::ImageFile::Access::read_write;
        const auto opened = file->open(image.path, access, &error);
        if (opened == quorsim::ImageFile::Opened::failed) {
            because(s, std::move(error));
            return QUORSIM_NO_IMAGE;
        }
        if (opened == quorsim::ImageFile::Opened::missing) {
            image.reach = xram_size;
            return 0;
        }
        image.file = std::move(file);
    }
    std::uint64_t size = 0;
    if (const std::int32_t refused = check_size(*image.file, image.path, &size, &error)) {
        because(s, std::move(error));
        return refused;
    }
    image.reach = std::min(size, max_xram_reach);
    if (!s.session_hold && !image.file->try_lock()) {
        because(s, "another process holds " + image.path);
        return QUORSIM_BUSY;
    }
    if (image.claim && !image.overridden && !image.file->try_claim()) {
        because(s, in_use_by_another(image));
        if (!s.session_hold)
            image.file->unlock();
        return QUORSIM_BUSY;
    }
    return 0;
}

// The fault armed for call number `call` of `entry`, disarmed as it fires, in s.fired.
__attribute__((noinline)) const Fault* take_armed_fault(Simulator& s, std::int32_t entry,
                                                        std::uint64_t call)
{
    for (std::uint32_t i = 0; i < s.fault_count; ++i) {
        if (s.faults[i].entry == entry && s.faults[i].at_call == call) {
            s.fired = s.faults[i];
            s.faults[i] = s.faults[--s.fault_count];
            if (s.fired.no_space)
                because(s, no_space_error(s));
            else
                because(s, "a fault armed in the settings");
            return &s.fired;
        }
    }
    return nullptr;
}

// Counts this call of `entry`; the fault armed for it, if any, else null.
inline const Fault* take_fault(Simulator& s, std::int32_t entry)
{
    const std::uint64_t call = ++s.calls_of[entry];
    return s.fault_count == 0 ? nullptr : take_armed_fault(s, entry, call);
}

bool in_range(Simulator& s, std::int32_t address, std::int32_t length)
{
    const std::uint64_t size = s.image.set() ? s.image.reach : xram_size;
    if (address >= 0 && length >= 0 &&
        static_cast<std::uint64_t>(address) + static_cast<std::uint64_t>(length) <= size)
        return true;
    because_outside(s, size);
    return false;
}

// The checks every transfer and close passes before its own work. 0 when it may go on.
std::int32_t access_check(const Simulator& s, Quor::XramHandle handle)
{
    if (!s.powered)
        return QUORSIM_NO_POWER;
    if (!s.open || handle != issued_handle)
        return QUORSIM_NOT_OPEN;
    return 0;
}

bool read_xram(Simulator& s, std::uint32_t address, unsigned char* buffer, std::uint32_t length)
{
    if (s.image.file) {
        std::string error;
        if (s.image.file->read(address, buffer, length, &error))
            return true;
        because(s, std::move(error));
        return false;
    }
    if (s.image.set())
        std::memset(buffer, 0, length);  // blank XRAM: the image is made at the first write
    else if (length > 0)
        std::memcpy(buffer, s.memory.get() + address, length);
    return true;
}

bool write_xram(Simulator& s, std::uint32_t address, const unsigned char* buffer,
                std::uint32_t length)
{
    if (!s.image.write_refusal.empty()) {
        because(s, s.image.write_refusal);
        return false;
    }
    if (s.image.set() && !s.image.file && !create_image(s))
        return false;
    if (s.image.file) {
        std::string error;
        if (s.image.file->write(address, buffer, length, s.durable, &error))
            return true;
        because(s, std::move(error));
        return false;
    }
    if (length > 0)
        std::memcpy(s.memory.get() + address, buffer, length);
    return true;
}

// Stores length bytes at address, honouring an armed power cut. The result the write answers
// if storing ends it early, else 0.
std::int32_t store_bytes(Simulator& s, std::uint32_t address, const unsigned char* buffer,
                         std::uint32_t length)
{
    std::uint64_t count = length;
    bool cut = false;
    if (s.power_cut_armed && count > s.power_budget) {
        count = s.power_budget;
        cut = true;
    }
    if (s.power_cut_armed)
        s.power_budget -= count;
    if (!write_xram(s, address, buffer, static_cast<std::uint32_t>(count)))
        return QUORSIM_NO_IMAGE;
    s.counters.bytes_written += count;
    if (cut) {
        s.powered = false;
        s.power_cut_armed = false;
        s.open = false;
        if (s.image.file && !s.session_hold)
            s.image.file->unlock();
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
        return answer(s, QUORSIM_OPEN, 0, 0, QUORSIM_NO_POWER);
    if (s.image.refusal != 0) {
        because(s, s.image.refusal_cause);
        return answer(s, QUORSIM_OPEN, 0, 0, s.image.refusal);
    }
    if (const Fault* fault = take_fault(s, QUORSIM_OPEN))
        return answer(s, QUORSIM_OPEN, 0, 0, fault->result);
    if (s.busy_answers > 0) {
        if (s.busy_answers != UINT32_MAX)
            --s.busy_answers;
        because(s, "busy answers armed in the settings");
        return answer(s, QUORSIM_OPEN, 0, 0, QUORSIM_BUSY);
    }
    if (const std::int32_t refused = prepare_image(s))
        return answer(s, QUORSIM_OPEN, 0, 0, refused);
    *handle = issued_handle;
    s.open = true;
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
    if (!read_xram(s, static_cast<std::uint32_t>(address), buffer,
                   static_cast<std::uint32_t>(length)))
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
    if (s.write_observer)
        s.write_observer(s.write_observer_context, address, buffer, length);
    if (const Fault* fault = take_fault(s, QUORSIM_WRITE)) {
        const std::int32_t result = fault->result;
        if (fault->store_anyway) {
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
    if (s.image.file && !s.session_hold)
        s.image.file->unlock();
    if (const Fault* fault = take_fault(s, QUORSIM_CLOSE))
        return answer(s, QUORSIM_CLOSE, 0, 0, fault->result);
    return answer(s, QUORSIM_CLOSE, 0, 0, 0);
}

extern "C" {

uint32_t quorsim_xram_size(void)
{
    const ImageState& image = sim().image;
    std::uint64_t size = xram_size;
    std::string ignored;
    if (image.file && !image.file->size(&size, &ignored))
        size = 0;
    return static_cast<uint32_t>(std::min(size, max_xram_reach));
}

unsigned char* quorsim_xram(void)
{
    Simulator& s = sim();
    return s.image.set() ? nullptr : s.memory.get();
}

void quorsim_reset(void)
{
    Simulator& s = sim();
    std::memset(s.memory.get(), 0, xram_size);
    if (s.open && s.image.file && !s.session_hold)
        s.image.file->unlock();
    s.open = false;
    s.powered = true;
    s.power_cut_armed = false;
    s.power_budget = 0;
    quorsim_clear_faults();
    s.log.clear();
    s.causes = Causes{};
    overlaps = 0;
}

int quorsim_use_image(const char* path, uint32_t flags)
{
    Simulator& s = sim();
    if (s.open) {
        s.last_error = "XRAM access is open";
        return -1;
    }
    std::int32_t refusal = 0;
    return set_image(s, path, flags, &s.last_error, &refusal) ? 0 : -1;
}

const char* quorsim_last_error(void)
{
    return sim().last_error.c_str();
}

int quorsim_hold_image(uint32_t wait_ms)
{
    Simulator& s = sim();
    if (!s.image.set() || s.session_hold)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (s.image.file && !s.image.file->try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string holder = s.image.file->locker();
            s.last_error = s.image.path + " is held by " +
                           (holder.empty() ? std::string("another process") : holder);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A blank image is locked as it is made, and then kept.
    s.session_hold = true;
    return 0;
}

void quorsim_release_image(void)
{
    Simulator& s = sim();
    if (!s.session_hold)
        return;
    s.session_hold = false;
    if (s.image.file && !s.open)
        s.image.file->unlock();
}

int quorsim_claim_image(uint32_t wait_ms, int force)
{
    Simulator& s = sim();
    ImageState& image = s.image;
    if (!image.set())
        return 0;
    if (image.read_only || image.refusal != 0) {
        s.last_error = image.refusal != 0 ? image.refusal_cause : image.write_refusal;
        return -1;
    }
    image.claim = true;
    image.overridden = false;
    if (!image.file)
        return 0;  // blank: claimed as the file is made
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!image.file->try_claim()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            s.last_error = in_use_by_another(image);
            image.overridden = force != 0;
            return force != 0 ? 1 : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

int quorsim_image_in_use(void)
{
    Simulator& s = sim();
    if (!s.image.file || !s.image.file->in_use_elsewhere())
        return 0;
    s.last_error = in_use_by_another(s.image);
    return 1;
}

const char* quorsim_last_cause(void)
{
    Causes& causes = sim().causes;
    if (!causes.described) {
        causes.last = describe_failure(causes.failure);
        causes.described = true;
    }
    return causes.last.c_str();
}

int quorsim_last_call(int32_t entry, struct QuorSimCall* call)
{
    if (entry < 0 || entry >= entry_count)
        return -1;
    *call = sim().causes.last_call[entry];
    return 0;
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
