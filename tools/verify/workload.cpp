#include "tools/verify/workload.h"

#include <algorithm>
#include <string>

#include "sramapp/sramapp.h"
#include "tools/verify/judging.h"

namespace verify {
namespace {

using namespace sramapp;

// Files grow to at most six sectors, so that they take turns in a store with a small limit.
constexpr std::uint32_t largest_file = 6 * sector_size;
// Out of every 100 operations: commits, truncations, and writes, the last ones invalid.
constexpr std::uint32_t commits_below = 20;
constexpr std::uint32_t truncations_below = 30;
constexpr std::uint32_t invalid_writes_from = 92;
// The three files committed before the workload, of 700, 800 and 900 bytes.
constexpr std::uint32_t setup_files = 3;
constexpr std::uint32_t setup_length = 700;
constexpr std::uint32_t setup_step = 100;

// The recorder, as the simulator's write observer: the bytes of every write as it begins.
struct Recorder {
    Recording* recording;
    std::size_t snapshot = 0;

    static void observe(void* context, std::int32_t address, const unsigned char* data,
                        std::int32_t length)
    {
        auto* self = static_cast<Recorder*>(context);
        self->recording->writes.push_back(Write{static_cast<std::uint32_t>(address),
                                                Bytes(data, data + length), self->snapshot, -1});
    }
};

}  // namespace

Bytes op_data(const Op& op)
{
    // The seed spread by Knuth's multiplicative hash, then a linear congruential generator
    // (the constants of Numerical Recipes), one byte from the top of each value.
    Bytes bytes(std::max<std::uint32_t>(op.length, 1));
    std::uint32_t x = op.data_seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

Op next_op(std::mt19937& random, const FileModel& model)
{
    auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
    Op op{};
    op.data_seed = static_cast<std::uint32_t>(random());
    const std::uint32_t kind = below(100);
    op.index = below(files_used);
    const File& file = model.pending()[op.index];
    const std::uint32_t n = sectors_of(file);
    if (kind < commits_below) {
        op.kind = Op::commit;
    } else if (kind < truncations_below) {
        op.kind = Op::truncate;
        op.offset = below(static_cast<std::uint32_t>(file.size()) + 1);
    } else {
        op.kind = Op::write;
        std::uint32_t k = below(n + 1);
        if (k * sector_size >= largest_file)
            k = below(std::max<std::uint32_t>(n, 1));
        op.offset = k * sector_size;
        op.length = k + 1 < n ? sector_size : 1 + below(sector_size);
        if (kind >= invalid_writes_from) {  // a bad length, offset or index
            switch (below(4)) {
            case 0:
                op.length = k + 1 < n ? sector_size - 24 : sector_size + 1;
                break;
            case 1:
                op.offset += sector_size / 2;
                break;
            case 2:
                op.offset = (n + 1 + below(3)) * sector_size;
                break;
            default:
                op.length = 0;
                break;
            }
        }
    }
    return op;
}

std::uint32_t run_op(const Op& op)
{
    switch (op.kind) {
    case Op::write: {
        const Bytes data = op_data(op);
        return SramApp_UpdateSect(op.index, data.data(), op.length, op.offset);
    }
    case Op::truncate:
        return SramApp_Truncate(op.index, op.offset);
    case Op::commit:
        return SramApp_Sync();
    }
    return 0;
}

std::string record(std::mt19937& random, std::uint32_t seed, std::uint32_t operations,
                   std::uint32_t slot_limit, Recording* recording)
{
    *recording = Recording{};
    recording->slot_limit = slot_limit;
    quorsim_reset();
    quorsim_set_logging(0);
    FileModel model;
    std::string why;
    if (SramApp_Init(1, store_id, slot_limit) != SRAMAPP_OK)
        return "format failed";
    model.formatted(slot_limit);
    for (std::uint32_t i = 0; i < setup_files; ++i) {
        const Op op{Op::write, i, setup_length + setup_step * i, 0, seed + i};
        if (!execute(op, model, &why))
            return "setup: " + why;
    }
    if (!execute(Op{Op::commit}, model, &why))
        return "setup: " + why;

    const unsigned char* xram = quorsim_xram();
    recording->start.assign(xram, xram + quorsim_xram_size());
    recording->snapshots.push_back(model.committed());
    Recorder recorder{recording};
    quorsim_set_logging(1);
    quorsim_clear_log();
    quorsim_set_write_observer(&Recorder::observe, &recorder);
    for (std::uint32_t i = 0; i <= operations; ++i) {
        const Op op = i < operations ? next_op(random, model) : Op{Op::commit};
        const std::size_t writes_before = recording->writes.size();
        recording->ops.push_back(op);
        if (!execute(op, model, &why)) {
            quorsim_set_write_observer(nullptr, nullptr);
            return "recording: " + why;
        }
        // A commit that wrote: its last write is the bank word, which makes it stand.
        if (op.kind == Op::commit && recording->writes.size() > writes_before) {
            recording->writes.back().commits_to = static_cast<long>(recording->snapshots.size());
            recorder.snapshot = recording->snapshots.size();
            recording->snapshots.push_back(model.committed());
        }
    }
    quorsim_set_write_observer(nullptr, nullptr);
    // The fault replay fails each recorded call in turn, so it needs every one of them.
    if (quorsim_calls_dropped() != 0)
        return "recording: the simulator's call log dropped " +
               std::to_string(quorsim_calls_dropped()) + " calls; the workload is too long";
    const std::uint32_t count = quorsim_call_count();
    recording->calls.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        quorsim_call(i, &recording->calls[i]);
    quorsim_set_logging(0);
    return "";
}

}  // namespace verify
