// What crashtest knows of a scenario: its write transfers as the simulator's trace records them
// (QUORSIM_TRACE, sim/trace.h), each named by what it writes in the store's format, the commits
// they fall in, and the cut points over them.
//
// A cut point is a byte budget B, the simulator's power-cut=B: the power goes once B bytes of the
// scenario's writes have been stored. It is named by the write it falls in, counted from 1 over
// the writes of the uncut run: "w7" before write 7 (nothing of it stored), "w7+100" after 100 of
// its bytes, and "end" after the last write. "w7.end" is read as "w8" (write 7 whole is the
// budget before write 8), and for the last write as "end".
#ifndef TOOLS_SRAMCTL_CRASH_POINTS_H
#define TOOLS_SRAMCTL_CRASH_POINTS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace sramctl::crash {

// "1 write", "2 writes": `count` with `noun` in the singular or with an s.
inline QString counted(std::uint64_t count, const char* noun)
{
    return QString::number(count) + ' ' + noun + (count == 1 ? "" : "s");
}

// One write call of a trace.
struct TracedWrite {
    QString process;  // the process id that made it
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::int32_t result = 0;
    QByteArray digest;  // empty for a write refused before the simulator looked at its bytes
    QByteArray bytes;   // with QUORSIM_TRACE_BYTES=1
};

// The write lines of a trace file, in order. False, with the reason, when it cannot be read or
// holds a line that is not a trace line.
bool read_trace(const QString& path, std::vector<TracedWrite>* writes, QString* error);

// The writes that reached the simulator's power and range checks, which a power cut counts: those
// that carry a digest. A write refused before (no power, access not open, outside XRAM) stored
// nothing.
std::vector<TracedWrite> made_writes(const std::vector<TracedWrite>& traced);

// A write of the uncut run, as the report names it.
struct Write {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    QByteArray digest;
    QString what;               // "file 1 sector 0", "directory bank 1", "the bank word", ...
    bool commit_write = false;  // a directory bank or the bank word
    int commit = 0;  // the commit it belongs to, from 1; commits + 1 for writes after the last
    std::uint64_t start = 0;  // the bytes of the writes before it
};

struct Scenario {
    std::vector<Write> writes;
    int commits = 0;          // bank word writes
    std::uint64_t bytes = 0;  // of every write together

    // From the made writes of the uncut run's trace, which carry their bytes.
    static Scenario from_trace(const std::vector<TracedWrite>& made);

    // "w7", "w7+100" or "end".
    QString point_name(std::uint64_t budget) const;
    // The budget that `text` names; false with the reason when it names none of this scenario.
    bool parse_point(const QString& text, std::uint64_t* budget, QString* error) const;
    // The index of the write that the cut at `budget` falls in; writes.size() for "end".
    std::size_t write_at(std::uint64_t budget) const;
    // "write 7 of 12 at 0xA400 (1024 bytes, file 1 sector 0), 100 bytes of it stored, in commit
    // 2 of 3".
    QString describe(std::uint64_t budget) const;
};

// Whether `text` has the form of a point name, before any run has said how many writes there are.
bool looks_like_point(const QString& text);

enum class Points { writes, commits, all };

struct PointChoice {
    Points points = Points::writes;
    bool tears = false;
    std::uint32_t limit = 2000;  // for all: every byte when at most this many, else a sample
    std::uint32_t seed = 1;
};

// The budgets to cut at, in order, without repeats; *sampled when all made a seeded sample.
std::vector<std::uint64_t> choose_points(const Scenario& scenario, const PointChoice& choice,
                                         bool* sampled);

}  // namespace sramctl::crash

#endif
