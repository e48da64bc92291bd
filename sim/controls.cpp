// The simulator's control functions of quorsim.h, over its one state.
#include <cstdint>

#include "sim/quorsim.h"
#include "sim/sim_state.h"

using quorsim::sim;
using quorsim::Simulator;

extern "C" {

uint32_t quorsim_xram_size(void)
{
    return sim().xram.size_now();
}

unsigned char* quorsim_xram(void)
{
    return sim().xram.memory();
}

// Memory, access, faults, log, causes and overlaps start afresh; the counters, the logging switch,
// the write observer and last_error stay as they are.
void quorsim_reset(void)
{
    Simulator& s = sim();
    s.xram.clear_memory();
    // Tests the old flag, so it has to come before s.open is cleared.
    if (s.open)
        s.xram.end_access();
    s.open = false;
    // reset_power leaves the armed calls and busy answers, which clear then drops. The layer's
    // call count of each entry runs on.
    s.faults.reset_power();
    s.faults.clear();
    s.log.clear();
    s.causes = quorsim::Causes{};
    quorsim::overlaps = 0;
}

int quorsim_use_image(const char* path, uint32_t flags)
{
    Simulator& s = sim();
    // The program chooses where XRAM lives, memory included: it needs no notice of it.
    s.memory_notice_due = false;
    if (s.open) {
        s.last_error = "XRAM access is open";
        return -1;
    }
    std::int32_t refusal = 0;
    return s.xram.use_image(path, flags, &s.last_error, &refusal) ? 0 : -1;
}

const char* quorsim_last_error(void)
{
    // The pointer holds until last_error is next changed.
    return sim().last_error.c_str();
}

int quorsim_hold_image(uint32_t wait_ms)
{
    Simulator& s = sim();
    return s.xram.hold_image(wait_ms, &s.last_error);
}

void quorsim_release_image(void)
{
    Simulator& s = sim();
    s.xram.release_image(s.open);
}

int quorsim_claim_image(uint32_t wait_ms, int force)
{
    Simulator& s = sim();
    return s.xram.claim_image(wait_ms, force != 0, &s.last_error);
}

int quorsim_image_in_use(void)
{
    Simulator& s = sim();
    return s.xram.image_in_use(&s.last_error) ? 1 : 0;
}

const char* quorsim_last_cause(void)
{
    // The pointer holds until the words are built again or a reset drops them.
    return sim().causes.last_words().c_str();
}

int quorsim_last_call(int32_t entry, struct QuorSimCall* call)
{
    // `entry` indexes last_call, hence the range check. An entry not called yet gives a call of
    // zeros.
    if (entry < 0 || entry >= quorsim::entry_count)
        return -1;
    *call = sim().causes.last_call[entry];
    return 0;
}

int quorsim_fail_at(int32_t entry, uint32_t nth, int32_t result, int store_anyway)
{
    // A write so armed stores its bytes first; other calls have none to store.
    const quorsim::FaultKind kind = store_anyway != 0 && entry == QUORSIM_WRITE
                                        ? quorsim::FaultKind::store_and_answer
                                        : quorsim::FaultKind::answer;
    return sim().faults.fail_at(kind, entry, nth, result) ? 0 : -1;
}

int quorsim_apply_faults(const char* settings)
{
    Simulator& s = sim();
    return s.faults.arm(settings != nullptr ? settings : "", &s.last_error) ? 0 : -1;
}

void quorsim_clear_faults(void)
{
    sim().faults.clear();
}

void quorsim_busy(uint32_t count)
{
    sim().faults.set_busy(count);
}

// With 10 bytes and two writes of 8, the first stores 8, the second stores 2 and answers that the
// power is cut. A write that uses up the budget exactly still succeeds; the next one with any
// bytes is cut.
void quorsim_cut_power_after(uint64_t bytes)
{
    sim().faults.cut_power_after(bytes);
}

void quorsim_restore_power(void)
{
    Simulator& s = sim();
    s.faults.restore_power();
    s.open = false;
}

int quorsim_powered(void)
{
    return sim().faults.powered() ? 1 : 0;
}

void quorsim_counters(QuorSimCounters* counters)
{
    *counters = sim().counters;
}

// The observer runs inside a write that has passed the access and range checks, before any fault
// or power cut, so it may see bytes that are not stored.
void quorsim_set_write_observer(QuorSimWriteObserver observer, void* context)
{
    Simulator& s = sim();
    s.write_observer = observer;
    s.write_observer_context = context;
}

uint64_t quorsim_overlaps(void)
{
    return quorsim::overlaps.load();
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
    // Call 0 is the oldest kept, so once the ring is full the same `i` names a newer call after
    // each push.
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
