#include "tools/verify/cuts.h"

#include <algorithm>
#include <utility>

#include "sramapp/directory.h"
#include "sramapp/sramapp.h"

namespace verify {
namespace {

using namespace sramapp;

// The recovery write after a cut goes to file (cut point % files_used) at offset 0: an empty
// file gets its first sector of recovery_first_length bytes, a one-sector file its only sector
// anew with recovery_last_length bytes, a longer file its first (inner) sector whole.
constexpr std::uint32_t recovery_first_length = 100;
constexpr std::uint32_t recovery_last_length = 500;

struct Cutter;

// One recorded write under cut: `region` is where it lands in XRAM, now holding `old`.
struct Site {
    const Write& write;
    unsigned char* region;
    const Bytes& old;
    std::string where;
};

using Strategy = void (*)(Cutter&, const Site&);

struct StrategyRow {
    CutStrategyInfo info;
    Strategy cut;  // null: applies inside the recovery commit, not to a recorded write
};

void before_first_byte(Cutter& cutter, const Site& site);
void after_each_byte(Cutter& cutter, const Site& site);
void last_bytes_kept(Cutter& cutter, const Site& site);
void random_subsets_kept(Cutter& cutter, const Site& site);

const StrategyRow rows[] = {
    {{cut_before, "before", "before the first byte of every write: XRAM as it was"},
     &before_first_byte},
    {{cut_each_byte, "each-byte", "after each byte of every write, its last byte included"},
     &after_each_byte},
    {{cut_last_bytes, "last-bytes",
      "directory and bank word writes with only their last 1 to n-1 bytes stored"},
     &last_bytes_kept},
    {{cut_random_subsets, "random-subsets",
      "directory and bank word writes with a random subset of their bytes stored"},
     &random_subsets_kept},
    {{cut_second, "second-cuts",
      "every n-th cut point, a second cut at a random byte of the recovery write and commit"},
     nullptr},
};

bool commit_write(const Write& w)
{
    return w.address < data_area_offset;
}

void save_old_bytes(void* context, std::int32_t address, const unsigned char*, std::int32_t length)
{
    auto* undo = static_cast<std::vector<std::pair<std::uint32_t, Bytes>>*>(context);
    const auto at = static_cast<std::uint32_t>(address);
    undo->emplace_back(at, Bytes(quorsim_xram() + at, quorsim_xram() + at + length));
}

struct Cutter {
    const Recording& recording;
    const Settings& settings;
    std::mt19937& random;
    Tally& tally;
    std::mt19937 subsets;

    // The state in force once the bytes of write w now in XRAM are there.
    const Files& expected_during(const Write& w) const
    {
        if (w.commits_to >= 0 && xram_bank_word() == load_u32_le(w.bytes.data()))
            return recording.snapshots[static_cast<std::size_t>(w.commits_to)];
        return recording.snapshots[w.before];
    }

    // After a cut: the store must mount and hold what is in force, and take a write and a commit.
    void check(const Write& w, const std::string& where)
    {
        const Files& expected = expected_during(w);
        Figures& figures = tally.figures;
        ++figures.cut_points;
        const std::string found = mismatch(expected, recording.slot_limit);
        if (!found.empty())
            return tally.loss(where + ": " + found);
        recover(expected, where,
                (settings.cuts & cut_second) != 0 &&
                    figures.cut_points % settings.second_cut_every == 0);
    }

    // A write and a commit on the store just mounted; with `second_cut`, the power fails
    // somewhere inside them and the store must mount as before them or as after them, as its
    // bank word says. XRAM is put back as it was afterwards.
    void recover(const Files& expected, const std::string& where, bool second_cut)
    {
        std::vector<std::pair<std::uint32_t, Bytes>> undo;
        quorsim_set_write_observer(&save_old_bytes, &undo);
        const std::uint32_t bank_before = xram_bank_word();

        FileModel model;
        model.mounted(expected, recording.slot_limit);
        const std::uint64_t point = tally.figures.cut_points;
        const auto index = static_cast<std::uint32_t>(point % files_used);
        const std::uint32_t n = sectors_of(expected[index]);
        const std::uint32_t length = n == 0   ? recovery_first_length
                                     : n == 1 ? recovery_last_length
                                              : sector_size;
        const Op op{Op::write, index, length, 0, static_cast<std::uint32_t>(point)};
        const std::uint32_t expected_write = model.write_answer(op.index, op.length, op.offset);

        if (second_cut) {
            ++tally.figures.second_cuts;
            // The bytes the write and the commit store: the sector, the directory, the bank word.
            const std::uint64_t budget = op.length + directory_length + sizeof(std::uint32_t);
            quorsim_cut_power_after(random() % budget);
        }
        const Bytes data = op_data(op);
        const std::uint32_t wrote = SramApp_UpdateSect(op.index, data.data(), op.length, op.offset);
        const std::uint32_t committed = SramApp_Sync();
        if (second_cut) {
            quorsim_restore_power();
            std::string why;
            model.write(op.index, data.data(), op.length, op.offset, expected_write, false, &why);
            const bool landed = xram_bank_word() != bank_before;
            const std::string found =
                mismatch(landed ? model.pending() : expected, recording.slot_limit);
            if (!found.empty())
                tally.loss(where + ", second cut in the recovery commit (" +
                           (landed ? "landed" : "not landed") + "): " + found);
        } else if (wrote != expected_write || committed != SRAMAPP_OK) {
            tally.loss(where + ": the recovery write returned " + std::to_string(wrote) +
                       " and its commit " + std::to_string(committed));
        }

        quorsim_set_write_observer(nullptr, nullptr);
        for (auto entry = undo.rbegin(); entry != undo.rend(); ++entry)
            std::copy(entry->second.begin(), entry->second.end(), quorsim_xram() + entry->first);
    }
};

void before_first_byte(Cutter& cutter, const Site& site)
{
    cutter.check(site.write, site.where + ", cut after byte 0");
}

void after_each_byte(Cutter& cutter, const Site& site)
{
    const Bytes& bytes = site.write.bytes;
    for (std::size_t b = 1; b <= bytes.size(); ++b) {
        site.region[b - 1] = bytes[b - 1];
        cutter.check(site.write, site.where + ", cut after byte " + std::to_string(b));
    }
    std::copy(site.old.begin(), site.old.end(), site.region);
}

void last_bytes_kept(Cutter& cutter, const Site& site)
{
    const Bytes& bytes = site.write.bytes;
    if (!commit_write(site.write))
        return;
    for (std::size_t b = 1; b < bytes.size(); ++b) {
        const std::size_t at = bytes.size() - b;
        site.region[at] = bytes[at];
        cutter.check(site.write, site.where + ", last " + std::to_string(b) + " bytes kept");
    }
    std::copy(site.old.begin(), site.old.end(), site.region);
}

void random_subsets_kept(Cutter& cutter, const Site& site)
{
    const Bytes& bytes = site.write.bytes;
    if (!commit_write(site.write))
        return;
    for (std::uint32_t s = 0; s < cutter.settings.subsets_per_write; ++s) {
        for (std::size_t b = 0; b < bytes.size(); ++b)
            site.region[b] = (cutter.subsets() & 1) ? bytes[b] : site.old[b];
        cutter.check(site.write, site.where + ", random subset " + std::to_string(s) + " kept");
    }
    std::copy(site.old.begin(), site.old.end(), site.region);
}

}  // namespace

void cut_everywhere(const Recording& recording, const Settings& settings, std::uint32_t seed,
                    std::mt19937& random, Tally& tally)
{
    quorsim_reset();
    quorsim_set_logging(0);
    unsigned char* xram = quorsim_xram();
    std::copy(recording.start.begin(), recording.start.end(), xram);
    Cutter cutter{recording, settings, random, tally, std::mt19937(seed)};
    for (std::size_t j = 0; j < recording.writes.size(); ++j) {
        const Write& w = recording.writes[j];
        unsigned char* region = xram + w.address;
        const Bytes old(region, region + w.bytes.size());
        const Site site{w, region, old,
                        "write " + std::to_string(j) + " at " + std::to_string(w.address)};
        for (const StrategyRow& row : rows) {
            if (row.cut != nullptr && (settings.cuts & row.info.bit) != 0)
                row.cut(cutter, site);
        }
        std::copy(w.bytes.begin(), w.bytes.end(), region);
    }
}

std::vector<CutStrategyInfo> cut_strategies()
{
    std::vector<CutStrategyInfo> table;
    for (const StrategyRow& row : rows)
        table.push_back(row.info);
    return table;
}

}  // namespace verify
