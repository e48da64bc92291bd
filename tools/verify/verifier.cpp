#include "tools/verify/verifier.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <sstream>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/verify/file_model.h"

namespace verify {
namespace {

using namespace sramapp;
using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t store_id = 0x7E51;
constexpr std::uint32_t files_used = 6;
constexpr std::uint32_t largest_file = 6 * sector_size;
constexpr std::uint32_t small_slot_limit = 24;
constexpr std::size_t reports_kept = 8;

struct Op {
    enum Kind { write, truncate, commit } kind;
    std::uint32_t index = 0;
    std::uint32_t length = 0;
    std::uint32_t offset = 0;  // write: the offset; truncate: the new size
    std::uint32_t data_seed = 0;
};

Bytes op_data(const Op& op)
{
    Bytes bytes(std::max<std::uint32_t>(op.length, 1));
    std::uint32_t x = op.data_seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

std::uint32_t sectors_of(const File& file)
{
    return sector_count(static_cast<std::uint32_t>(file.size()));
}

// A random operation, mostly valid for the model's present files.
Op next_op(std::mt19937& random, const FileModel& model)
{
    auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
    Op op{};
    op.data_seed = static_cast<std::uint32_t>(random());
    const std::uint32_t kind = below(100);
    op.index = below(files_used);
    const File& file = model.pending()[op.index];
    const std::uint32_t n = sectors_of(file);
    if (kind < 20) {
        op.kind = Op::commit;
    } else if (kind < 30) {
        op.kind = Op::truncate;
        op.offset = below(static_cast<std::uint32_t>(file.size()) + 1);
    } else {
        op.kind = Op::write;
        std::uint32_t k = below(n + 1);
        if (k * sector_size >= largest_file)
            k = below(std::max<std::uint32_t>(n, 1));
        op.offset = k * sector_size;
        op.length = k + 1 < n ? sector_size : 1 + below(sector_size);
        if (kind >= 92) {  // an invalid write: bad length, offset or index
            switch (below(4)) {
            case 0:
                op.length = k + 1 < n ? 1000 : 1025;
                break;
            case 1:
                op.offset += 512;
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

struct Write {
    std::uint32_t address;
    Bytes bytes;
    std::size_t before;    // the snapshot in force while this write runs
    long commits_to = -1;  // for a bank word write: the snapshot that is in force once it lands
};

struct Recording {
    std::uint32_t slot_limit = slot_count;
    Bytes start;                   // XRAM when the workload starts
    std::vector<Op> ops;           // the workload, its final commit included
    std::vector<Files> snapshots;  // every committed state; [0] the one at the start
    std::vector<Write> writes;
    std::vector<QuorSimCall> calls;
};

class Verifier {
public:
    Verifier(const Settings& settings, Figures& figures)
        : settings_(settings)
        , figures_(figures)
    {
    }

    void workload(std::uint32_t seed, std::uint32_t slot_limit)
    {
        random_.seed(seed);
        seed_ = seed;
        record(slot_limit);
        check_write_log();
        cut_everywhere();
        fail_everywhere();
        ++figures_.workloads;
    }

private:
    void loss(const std::string& what)
    {
        ++figures_.losses;
        if (figures_.reports.size() < reports_kept)
            figures_.reports.push_back("workload " + std::to_string(seed_) + ": " + what);
    }

    static unsigned char* xram() { return quorsim_xram(); }

    static std::uint32_t bank_word() { return load_u32_le(xram() + bank_word_offset); }

    // Mounts the store and compares every file with `expected`; the first difference, or "".
    std::string mismatch(const Files& expected) const
    {
        const std::uint32_t mounted = SramApp_Init(0, store_id, recording_.slot_limit);
        if (mounted != SRAMAPP_OK)
            return "mount returned " + std::to_string(mounted);
        for (std::uint32_t i = 0; i < file_count; ++i) {
            const File& file = expected[i];
            if (SramApp_Size(i) != file.size())
                return "file " + std::to_string(i) + " has size " +
                       std::to_string(SramApp_Size(i)) + ", not " + std::to_string(file.size());
            if (file.empty())
                continue;
            Bytes bytes(file.size());
            if (SramApp_fileRead(static_cast<std::int32_t>(i + 1), bytes.data(),
                                 static_cast<std::uint32_t>(bytes.size()), 0) != SRAMAPP_OK)
                return "file " + std::to_string(i) + " does not read";
            for (std::size_t b = 0; b < file.size(); ++b) {
                if (file[b] != unknown_byte && bytes[b] != file[b])
                    return "file " + std::to_string(i) + " differs at byte " + std::to_string(b);
            }
        }
        return "";
    }

    // Runs one operation, with no fault armed, against the store and the model. False, with the
    // reason, when the store's answer was wrong.
    static bool execute(const Op& op, FileModel& model, std::string* why)
    {
        const std::uint32_t bank_before = bank_word();
        return judge(op, run_raw(op), false, bank_before, model, why);
    }

    static void observe_write(void* context, std::int32_t address, const unsigned char* data,
                              std::int32_t length)
    {
        auto* self = static_cast<Verifier*>(context);
        const auto at = static_cast<std::uint32_t>(address);
        self->recording_.writes.push_back(
            Write{at, Bytes(data, data + length), self->current_snapshot_, -1});
    }

    // A store with a few committed files, then the workload run once without faults, with
    // every device write recorded.
    void record(std::uint32_t slot_limit)
    {
        recording_ = Recording{};
        recording_.slot_limit = slot_limit;
        quorsim_reset();
        quorsim_set_logging(0);
        FileModel model;
        std::string why;
        if (SramApp_Init(1, store_id, slot_limit) != SRAMAPP_OK)
            return loss("format failed");
        model.formatted(slot_limit);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const Op op{Op::write, i, 700 + 100 * i, 0, seed_ + i};
            if (!execute(op, model, &why))
                return loss("setup: " + why);
        }
        if (!execute(Op{Op::commit}, model, &why))
            return loss("setup: " + why);

        recording_.start.assign(xram(), xram() + quorsim_xram_size());
        recording_.snapshots.push_back(model.committed());
        current_snapshot_ = 0;
        quorsim_set_logging(1);
        quorsim_clear_log();
        quorsim_set_write_observer(&Verifier::observe_write, this);
        for (std::uint32_t i = 0; i <= settings_.operations; ++i) {
            const Op op = i < settings_.operations ? next_op(random_, model) : Op{Op::commit};
            const std::size_t writes_before = recording_.writes.size();
            recording_.ops.push_back(op);
            if (!execute(op, model, &why)) {
                quorsim_set_write_observer(nullptr, nullptr);
                return loss("recording: " + why);
            }
            // A commit that wrote: its last write is the bank word, which makes it stand.
            if (op.kind == Op::commit && recording_.writes.size() > writes_before) {
                recording_.writes.back().commits_to =
                    static_cast<long>(recording_.snapshots.size());
                current_snapshot_ = recording_.snapshots.size();
                recording_.snapshots.push_back(model.committed());
            }
        }
        quorsim_set_write_observer(nullptr, nullptr);
        const std::uint32_t count = quorsim_call_count();
        recording_.calls.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            quorsim_call(i, &recording_.calls[i]);
        quorsim_set_logging(0);
    }

    // One pass over the recorded writes: none touches the header (but for a commit's bank word,
    // which follows its directory), the bank the device names, or a physical sector that the
    // last committed directory gives to a file.
    void check_write_log()
    {
        Bytes shadow = recording_.start;
        auto u32_at = [&](std::uint32_t offset) { return load_u32_le(shadow.data() + offset); };
        std::vector<bool> committed_sector(slot_count);
        auto load_committed = [&] {
            SramDirectory directory;
            std::memcpy(&directory, shadow.data() + directory_bank_offset(u32_at(bank_word_offset)),
                        sizeof directory);
            std::fill(committed_sector.begin(), committed_sector.end(), false);
            const std::uint32_t used = total_sector_count(directory);
            for (std::uint32_t s = 0; s < used && s < slot_count; ++s)
                committed_sector[directory.sector_map[s]] = true;
        };
        load_committed();
        const Write* previous = nullptr;
        for (const Write& w : recording_.writes) {
            ++figures_.logged_writes;
            const std::uint32_t current_bank = u32_at(bank_word_offset);
            const auto length = static_cast<std::uint32_t>(w.bytes.size());
            std::string why;
            if (w.address == bank_word_offset && length == 4) {
                const std::uint32_t named = load_u32_le(w.bytes.data());
                if (named >= bank_count || previous == nullptr ||
                    previous->address != directory_bank_offset(named) ||
                    previous->bytes.size() != directory_length)
                    why = "a bank word write that does not follow the directory write of its bank";
            } else if (w.address == directory_bank_offset(0) ||
                       w.address == directory_bank_offset(1)) {
                if (w.address == directory_bank_offset(current_bank))
                    why = "a directory write into the bank the device names";
                else if (length != directory_length)
                    why = "a directory write of " + std::to_string(length) + " bytes";
            } else if (w.address >= data_area_offset && w.address + length <= store_end &&
                       (w.address - data_area_offset) % sector_size == 0 && length <= sector_size) {
                const std::uint32_t p = (w.address - data_area_offset) / sector_size;
                if (committed_sector[p])
                    why = "a write into physical sector " + std::to_string(p) +
                          ", which the committed directory gives to a file";
            } else {
                why = "a write of " + std::to_string(length) + " bytes at " +
                      std::to_string(w.address) + ", outside every region a workload may write";
            }
            if (!why.empty())
                loss(why);
            std::copy(w.bytes.begin(), w.bytes.end(), shadow.data() + w.address);
            if (w.address == bank_word_offset)
                load_committed();
            previous = &w;
        }
    }

    // After a cut: the store must mount and hold `expected`, and take a write and a commit.
    void check_cut(const Files& expected, const std::string& where)
    {
        ++figures_.cut_points;
        const std::string found = mismatch(expected);
        if (!found.empty())
            return loss(where + ": " + found);
        recover(expected, where, figures_.cut_points % settings_.second_cut_every == 0);
    }

    static void save_old_bytes(void* context, std::int32_t address, const unsigned char*,
                               std::int32_t length)
    {
        auto* undo = static_cast<std::vector<std::pair<std::uint32_t, Bytes>>*>(context);
        const auto at = static_cast<std::uint32_t>(address);
        undo->emplace_back(at, Bytes(quorsim_xram() + at, quorsim_xram() + at + length));
    }

    // A write and a commit on the store just mounted; with `second_cut`, the power fails
    // somewhere inside them and the store must mount as before them or as after them. XRAM is
    // put back as it was afterwards.
    void recover(const Files& expected, const std::string& where, bool second_cut)
    {
        std::vector<std::pair<std::uint32_t, Bytes>> undo;
        quorsim_set_write_observer(&Verifier::save_old_bytes, &undo);
        const std::uint32_t bank_before = bank_word();

        FileModel model;
        model.mounted(expected, recording_.slot_limit);
        const std::uint32_t index = static_cast<std::uint32_t>(figures_.cut_points % files_used);
        const std::uint32_t n = sectors_of(expected[index]);
        Op op{Op::write, index, n == 0 ? 100u : sector_size, 0,
              static_cast<std::uint32_t>(figures_.cut_points)};
        if (n == 1)
            op.length = 500;
        const std::uint32_t expected_write = model.write_answer(op.index, op.length, op.offset);

        if (second_cut) {
            ++figures_.second_cuts;
            const std::uint64_t budget = op.length + directory_length + 4;
            quorsim_cut_power_after(random_() % budget);
        }
        const Bytes data = op_data(op);
        const std::uint32_t wrote = SramApp_UpdateSect(op.index, data.data(), op.length, op.offset);
        const std::uint32_t committed = SramApp_Sync();
        if (second_cut) {
            quorsim_restore_power();
            std::string why;
            model.write(op.index, data.data(), op.length, op.offset, expected_write, false, &why);
            const Files after = model.pending();
            const bool landed = bank_word() != bank_before;
            const std::string found = mismatch(landed ? after : expected);
            if (!found.empty())
                loss(where + ", second cut in the recovery commit (" +
                     (landed ? "landed" : "not landed") + "): " + found);
        } else if (wrote != expected_write || committed != SRAMAPP_OK) {
            loss(where + ": the recovery write returned " + std::to_string(wrote) +
                 " and its commit " + std::to_string(committed));
        }

        quorsim_set_write_observer(nullptr, nullptr);
        for (auto entry = undo.rbegin(); entry != undo.rend(); ++entry)
            std::copy(entry->second.begin(), entry->second.end(), xram() + entry->first);
    }

    // The state in force once the bytes of write w now in XRAM are there.
    const Files& expected_during(const Write& w) const
    {
        if (w.commits_to >= 0 && bank_word() == load_u32_le(w.bytes.data()))
            return recording_.snapshots[static_cast<std::size_t>(w.commits_to)];
        return recording_.snapshots[w.before];
    }

    // Every cut point of every recorded write: before its first byte, after each of its bytes;
    // for directory and bank word writes also with a suffix and with random subsets kept.
    void cut_everywhere()
    {
        quorsim_reset();
        quorsim_set_logging(0);
        std::copy(recording_.start.begin(), recording_.start.end(), xram());
        std::mt19937 subsets(seed_);
        for (std::size_t j = 0; j < recording_.writes.size(); ++j) {
            const Write& w = recording_.writes[j];
            unsigned char* region = xram() + w.address;
            const Bytes old(region, region + w.bytes.size());
            const std::string where =
                "write " + std::to_string(j) + " at " + std::to_string(w.address);
            for (std::size_t b = 0; b <= w.bytes.size(); ++b) {
                if (b > 0)
                    region[b - 1] = w.bytes[b - 1];
                check_cut(expected_during(w), where + ", cut after byte " + std::to_string(b));
            }
            const bool commit_write = w.address < data_area_offset;
            if (commit_write) {
                std::copy(old.begin(), old.end(), region);
                for (std::size_t b = 1; b < w.bytes.size(); ++b) {
                    const std::size_t at = w.bytes.size() - b;
                    region[at] = w.bytes[at];
                    check_cut(expected_during(w),
                              where + ", last " + std::to_string(b) + " bytes kept");
                }
                for (std::uint32_t s = 0; s < settings_.subsets_per_write; ++s) {
                    for (std::size_t b = 0; b < w.bytes.size(); ++b)
                        region[b] = (subsets() & 1) ? w.bytes[b] : old[b];
                    check_cut(expected_during(w),
                              where + ", random subset " + std::to_string(s) + " kept");
                }
            }
            std::copy(w.bytes.begin(), w.bytes.end(), region);
        }
    }

    // The workload again for each device call it made, with that call failing, and the model
    // following the store's answers; at the end a mount must match the model.
    void fail_everywhere()
    {
        std::array<std::uint32_t, 4> seen{};
        for (const QuorSimCall& call : recording_.calls) {
            const std::uint32_t nth = ++seen[static_cast<std::size_t>(call.entry)];
            const std::int32_t result = call.entry == QUORSIM_OPEN    ? -7
                                        : call.entry == QUORSIM_CLOSE ? 9
                                                                      : 5;
            replay_with_fault(call.entry, nth, result, false);
            if (call.entry == QUORSIM_WRITE)
                replay_with_fault(call.entry, nth, result, true);
        }
    }

    static std::uint64_t calls_of(std::int32_t entry)
    {
        QuorSimCounters counters{};
        quorsim_counters(&counters);
        switch (entry) {
        case QUORSIM_OPEN:
            return counters.opens;
        case QUORSIM_READ:
            return counters.reads;
        case QUORSIM_WRITE:
            return counters.writes;
        default:
            return counters.closes;
        }
    }

    void replay_with_fault(std::int32_t entry, std::uint32_t nth, std::int32_t result,
                           bool store_anyway)
    {
        ++figures_.fault_points;
        static const char* const names[] = {"open", "read", "write", "close"};
        const std::string where = std::string("a failing ") + names[entry] + " at its call " +
                                  std::to_string(nth) +
                                  (store_anyway ? " that stored its bytes" : "");
        quorsim_reset();
        quorsim_set_logging(0);
        std::copy(recording_.start.begin(), recording_.start.end(), xram());
        FileModel model;
        if (SramApp_Init(0, store_id, recording_.slot_limit) != SRAMAPP_OK)
            return loss(where + ": the start does not mount");
        model.mounted(recording_.snapshots[0], recording_.slot_limit);

        const std::uint64_t fires_at = calls_of(entry) + nth;
        quorsim_fail_at(entry, nth, result, store_anyway ? 1 : 0);
        bool fired_before = false;
        for (const Op& op : recording_.ops) {
            const std::uint32_t bank_before = bank_word();
            const std::uint32_t answer = run_raw(op);
            const bool fired = !fired_before && calls_of(entry) >= fires_at;
            fired_before = fired_before || fired;
            std::string why;
            if (!judge(op, answer, fired, bank_before, model, &why))
                return loss(where + ": " + why);
        }
        quorsim_clear_faults();
        const std::string found = mismatch(model.committed());
        if (!found.empty())
            loss(where + ": after the final commit, " + found);
    }

    // Runs one operation against the store only.
    static std::uint32_t run_raw(const Op& op)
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

    // Judges the store's answer to one operation and brings the model along. fired: the armed
    // device fault fired during it; bank_before: the device's bank word before it.
    static bool judge(const Op& op, std::uint32_t answer, bool fired, std::uint32_t bank_before,
                      FileModel& model, std::string* why)
    {
        switch (op.kind) {
        case Op::write: {
            const Bytes data = op_data(op);
            return model.write(op.index, data.data(), op.length, op.offset, answer, fired, why);
        }
        case Op::truncate:
            return model.truncate(op.index, op.offset, answer, why);
        case Op::commit:
            return model.commit(answer, CommitSeen{fired, bank_word() != bank_before, true}, why);
        }
        return false;
    }

    const Settings& settings_;
    Figures& figures_;
    std::mt19937 random_;
    std::uint32_t seed_ = 0;
    Recording recording_;
    std::size_t current_snapshot_ = 0;
};

}  // namespace

Figures run(const Settings& settings)
{
    Figures figures;
    Verifier verifier(settings, figures);
    for (std::uint32_t k = 0; k < settings.workloads; ++k) {
        const std::uint32_t slot_limit = k % 2 == 0 ? slot_count : small_slot_limit;
        verifier.workload(settings.seed + k, slot_limit);
        if (settings.progress) {
            std::ostringstream line;
            line << "workload " << k + 1 << "/" << settings.workloads << " (slot limit "
                 << slot_limit << "): " << figures.cut_points << " cut points, "
                 << figures.fault_points << " fault points, " << figures.losses << " losses so far";
            settings.progress(line.str());
        }
    }
    return figures;
}

std::string describe(const Figures& figures)
{
    std::ostringstream text;
    text << "workloads " << figures.workloads << ", cut points " << figures.cut_points
         << " (second cuts " << figures.second_cuts << "), logged writes checked "
         << figures.logged_writes << ", fault points " << figures.fault_points << ", losses "
         << figures.losses << "\n";
    for (const std::string& report : figures.reports)
        text << "  loss: " << report << "\n";
    return text.str();
}

}  // namespace verify
