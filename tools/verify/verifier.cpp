/*
 * Drives the verification and handles its settings and results as text. Each workload is first
 * recorded without faults; the recording is then checked against the write rules, replayed with
 * power cuts and replayed with device failures, all adding to one set of figures. Strategy names
 * are parsed into the mask that selects the cuts, and the finished figures can be printed or
 * examined for a run that proved too little.
 */
#include "tools/verify/verifier.h"

#include <random>
#include <sstream>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "tools/verify/cuts.h"
#include "tools/verify/fault_replay.h"
#include "tools/verify/judging.h"
#include "tools/verify/workload.h"
#include "tools/verify/write_log.h"

namespace verify {
namespace {

// Every other workload runs with this slot limit, small enough for its files to fill the store.
constexpr std::uint32_t small_slot_limit = 24;

void workload(const Settings& settings, std::uint32_t seed, std::uint32_t slot_limit,
              Figures& figures)
{
    Tally tally(figures, seed);
    // One generator serves both the recording and the cuts, in that order. Drawing from it
    // anywhere in between changes the later choices for the same seed.
    std::mt19937 random(seed);
    Recording recording;
    const std::string failed = record(random, seed, settings.operations, slot_limit, &recording);
    // A workload that fails while being recorded counts as a loss and ends here: its recording is
    // incomplete, so it is not replayed and does not add to the workloads figure.
    if (!failed.empty())
        return tally.loss(failed);
    check_write_log(recording, tally);
    cut_everywhere(recording, settings, seed, random, tally);
    fail_everywhere(recording, tally);
    ++figures.workloads;
}

}  // namespace

Figures run(const Settings& settings)
{
    Figures figures;
    // The workloads need XRAM of their own, in memory, whatever image the simulator was given.
    if (quorsim_use_image(nullptr, 0) != 0 || quorsim_xram() == nullptr) {
        Tally(figures, settings.seed)
            .loss(std::string("no in-memory XRAM: ") + quorsim_last_error());
        return figures;
    }
    for (std::uint32_t k = 0; k < settings.workloads; ++k) {
        // Even k gets the full slot count and odd k the small limit. With seed 5, k = 3 runs seed
        // 8 with 24 slots, but a run started at seed 8 gives that seed k = 0 and so the full
        // count.
        const std::uint32_t slot_limit = k % 2 == 0 ? sramapp::slot_count : small_slot_limit;
        workload(settings, settings.seed + k, slot_limit, figures);
        if (settings.progress) {
            std::ostringstream line;
            // The figures here are running totals over all workloads so far, not those of this
            // workload alone.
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

std::string unproved(const Settings& settings, const Figures& figures)
{
    if (figures.cut_points == 0)
        return "no power cut was made, so nothing was proved against one";
    // Cut points exist at this point, so a missing second cut means there were too few of them for
    // the chosen interval.
    if ((settings.cuts & cut_second) != 0 && figures.second_cuts == 0)
        return "second-cuts made no cut: it cuts after one cut point in " +
               std::to_string(settings.second_cut_every) + ", and there were " +
               std::to_string(figures.cut_points);
    return "";
}

bool parse_cuts(const std::string& list, std::uint32_t* cuts, std::string* error)
{
    const std::vector<CutStrategyInfo> table = cut_strategies();
    std::uint32_t chosen = 0;
    std::size_t start = 0;
    // The body runs at least once, so an empty list yields one empty name and is refused, as is
    // the empty name left by a doubled or trailing comma.
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string name =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::uint32_t bit = 0;
        if (name == "all")
            bit = all_cuts;
        // The bit stays 0 when no row matches, which is how an unknown name is recognised below.
        for (const CutStrategyInfo& row : table)
            bit |= name == row.name ? std::uint32_t{row.bit} : 0;
        if (bit == 0) {
            std::string names;
            for (const CutStrategyInfo& row : table)
                names += std::string(names.empty() ? "" : ", ") + row.name;
            *error = (name.empty() ? std::string("an empty cut strategy name")
                                   : "no cut strategy is named '" + name + "'") +
                     "; the strategies are " + names + ", or all";
            return false;
        }
        chosen |= bit;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Checked on the whole mask after the loop, so the order of the names in the list does not
    // matter.
    if ((chosen & cut_second) != 0 && (chosen & first_cuts) == 0) {
        std::vector<std::string> firsts;
        for (const CutStrategyInfo& row : table)
            if ((row.bit & first_cuts) != 0)
                firsts.emplace_back(row.name);
        std::string names;
        // The first name gets no separator, the last one " or " and the others a comma: four names
        // read "a, b, c or d".
        for (std::size_t i = 0; i < firsts.size(); ++i)
            names += (i == 0 ? "" : i + 1 == firsts.size() ? " or " : ", ") + firsts[i];
        *error = "second-cuts cuts the power again after a first cut, and no strategy given "
                 "makes one; add " +
                 names;
        return false;
    }
    *cuts = chosen;
    return true;
}

std::string describe_cuts()
{
    std::string text;
    for (const CutStrategyInfo& row : cut_strategies()) {
        std::string name = row.name;
        // Pads the name to 16 characters so that the help texts line up; a longer name would be
        // cut to 16.
        name.resize(16, ' ');
        text += "  " + name + row.help + "\n";
    }
    return text;
}

}  // namespace verify
