/*
 * Turns a simulator trace into a scenario's list of named writes, and translates between byte
 * budgets and the point names that users see. Trace text goes through read_trace and made_writes
 * into Scenario::from_trace, which lays the writes end to end so that each covers the budgets from
 * its start up to its start plus its length. Naming, parsing, describing and choosing cut points
 * all rest on those running starts, so the scenario must be built first; looks_like_point alone
 * checks a name without one.
 */
#include "tools/sramctl/crash_points.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "sramapp/directory.h"
#include "sramapp/stored_store.h"

namespace sramctl::crash {
namespace {

using namespace sramapp;

QString hex_offset(std::uint32_t offset)
{
    return "0x" + QString::number(offset, 16).toUpper();
}

// The directory that a whole-bank write carries.
bool directory_of(const TracedWrite& write, SramDirectory* directory)
{
    // Asks for the exact length and for the traced bytes to be there; a trace taken without bytes
    // stops here, so the memcpy below never reads past the array.
    if (write.length != directory_length ||
        write.bytes.size() != static_cast<int>(directory_length))
        return false;
    if (write.address != bank_offset[0] && write.address != bank_offset[1])
        return false;
    std::memcpy(directory, write.bytes.constData(), directory_length);
    return true;
}

// What write `k` writes: a place in the header and banks, or the sector of a file as the next
// directory written after it names the physical sector.
QString what_is(const std::vector<TracedWrite>& traced, std::size_t k)
{
    const TracedWrite& write = traced[k];
    const std::uint32_t a = write.address;
    if (a == magic_offset)
        return write.length > 4 ? "the header" : "the header's magic";
    if (a == bank_word_offset) {
        if (write.length == 4 && write.bytes.size() == 4)
            return "the bank word (naming bank " +
                   QString::number(load_u32_le(
                       reinterpret_cast<const unsigned char*>(write.bytes.constData()))) +
                   ")";
        return "the bank word";
    }
    for (std::uint32_t b = 0; b < bank_count; ++b) {
        if (a >= bank_offset[b] && a < bank_offset[b] + directory_length)
            return "directory bank " + QString::number(b);
    }
    if (a >= gap_offset && a < data_area_offset)
        return "the gap";
    if (a < data_area_offset || a >= store_end)
        return "outside the store";
    // The range tests above leave only addresses in the data area, so the subtraction cannot wrap.
    // The write's start alone decides the sector.
    const std::uint32_t p = (a - data_area_offset) / sector_size;
    // A data write does not say which file it serves, so the name comes from the first whole
    // directory traced after it. That directory settles it either way: if it leaves the sector
    // free, the search stops and the fallback text is used.
    for (std::size_t j = k + 1; j < traced.size(); ++j) {
        SramDirectory directory{};
        if (!directory_of(traced[j], &directory))
            continue;
        const SectorOwner owner = sector_owners(directory)[p];
        if (owner.free())
            break;
        // The slot counts sectors over all files in order, so the sectors of the files before are
        // taken off. With files of 2 and 3 sectors, slot 4 belongs to file 1 and is its sector 4 -
        // 2 = 2.
        std::uint32_t first = 0;
        for (int i = 0; i < owner.file; ++i)
            first += sector_count(directory.file_size[i]);
        return "file " + QString::number(owner.file) + " sector " +
               QString::number(static_cast<std::uint32_t>(owner.slot) - first);
    }
    return "physical sector " + QString::number(p) + ", which no later commit gives to a file";
}

// The whole text, to its last character: $ would also let a final newline through.
const QRegularExpression point_form("\\A(?:end|w([1-9][0-9]{0,9})(?:\\+([0-9]{1,10})|\\.end)?)\\z");

}  // namespace

// The list is cleared first, so a trace that does not exist gives true and no writes. After a bad
// line it still holds the writes read before that line.
bool read_trace(const QString& path, std::vector<TracedWrite>* writes, QString* error)
{
    QFile file(path);
    writes->clear();
    if (!file.open(QIODevice::ReadOnly)) {
        // A scenario that never called the simulator leaves no trace.
        if (!file.exists())
            return true;
        *error = "cannot read the trace " + path + ": " + file.errorString();
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Counted before blank lines are skipped, so that the number in an error is the line's
        // number in the file.
        ++number;
        if (line.isEmpty())
            continue;
        const QList<QByteArray> words = line.split(' ');
        // Comes before the test for "write", so lines of other kinds need five words too.
        if (words.size() < 5) {
            *error = "line " + QString::number(number) + " of the trace is not a trace line";
            return false;
        }
        if (words[1] != "write")
            continue;
        TracedWrite write;
        write.process = QString::fromLatin1(words[0]);
        bool ok = true;
        bool all = true;
        // Each conversion overwrites ok, so `all` gathers the three answers. The numbers are read
        // as decimal.
        write.address = words[2].toUInt(&ok);
        all = all && ok;
        write.length = words[3].toUInt(&ok);
        all = all && ok;
        write.result = words[4].toInt(&ok);
        all = all && ok;
        if (!all) {
            *error = "line " + QString::number(number) + " of the trace is not a trace line";
            return false;
        }
        // The digest and the bytes are optional words at the end. A line without a digest keeps an
        // empty one, by which made_writes drops it.
        if (words.size() > 5)
            write.digest = words[5];
        // fromHex skips characters that are not hex instead of failing, so what_is and
        // directory_of compare the size before they use the bytes.
        if (words.size() > 6)
            write.bytes = QByteArray::fromHex(words[6]);
        writes->push_back(write);
    }
    return true;
}

// The digest is the only test; the result is not looked at, so a write with a digest stays in even
// if it failed. first_difference counts on that for the write that a cut falls in.
std::vector<TracedWrite> made_writes(const std::vector<TracedWrite>& traced)
{
    std::vector<TracedWrite> made;
    for (const TracedWrite& write : traced) {
        if (!write.digest.isEmpty())
            made.push_back(write);
    }
    return made;
}

// A bank word write closes its commit. Data, bank, bank word, data get the commits 1, 1, 1, 2
// while commits stays 1, and that is how describe knows the last one as uncommitted.
Scenario Scenario::from_trace(const std::vector<TracedWrite>& made)
{
    const std::vector<TracedWrite>& traced = made;
    Scenario scenario;
    int commit = 1;
    for (std::size_t k = 0; k < traced.size(); ++k) {
        Write write;
        write.address = traced[k].address;
        write.length = traced[k].length;
        write.digest = traced[k].digest;
        write.what = what_is(traced, k);
        write.commit = commit;
        // Taken before this write's length is added: writes of 1024 and 4 bytes start at 0 and
        // 1024, and bytes ends at 1028.
        write.start = scenario.bytes;
        const bool bank_word = write.address == bank_word_offset;
        // Depends on the wording that what_is returns; a change of "directory bank" there would
        // drop those writes from the commits points.
        write.commit_write = bank_word || write.what.startsWith("directory bank");
        scenario.bytes += write.length;
        scenario.writes.push_back(write);
        if (bank_word) {
            scenario.commits = commit;
            ++commit;
        }
    }
    return scenario;
}

std::size_t Scenario::write_at(std::uint64_t budget) const
{
    // The write whose bytes the budget ends within or before; a write of 0 bytes never holds it.
    for (std::size_t k = 0; k < writes.size(); ++k) {
        // The starts rise, so the first match is the one. With writes of 100 and 4 bytes, budget
        // 99 gives index 0, 100 gives 1, and 104 gives 2, which is writes.size().
        if (budget < writes[k].start + writes[k].length)
            return k;
    }
    return writes.size();
}

QString Scenario::point_name(std::uint64_t budget) const
{
    const std::size_t k = write_at(budget);
    if (k == writes.size())
        return "end";
    const std::uint64_t into = budget - writes[k].start;
    // With writes of 100 and 4 bytes, budget 100 is "w2" and 103 is "w2+3". Different budgets get
    // different names.
    return "w" + QString::number(k + 1) + (into == 0 ? QString() : "+" + QString::number(into));
}

bool looks_like_point(const QString& text)
{
    return point_form.match(text).hasMatch();
}

// *budget is set only on success and *error only on failure.
bool Scenario::parse_point(const QString& text, std::uint64_t* budget, QString* error) const
{
    const QRegularExpressionMatch match = point_form.match(text);
    if (!match.hasMatch()) {
        *error = "'" + text + "' is no cut point: give wN, wN+BYTES, wN.end or end";
        return false;
    }
    if (text == "end") {
        *budget = bytes;
        return true;
    }
    // The form allows ten digits, more than 32 bits hold, hence the 64-bit number. It also refuses
    // w0, so n - 1 below cannot wrap.
    const qulonglong n = match.captured(1).toULongLong();
    if (n > writes.size()) {
        *error = "the cut point " + text + " names write " + QString::number(n) +
                 ", and the scenario makes " + QString::number(writes.size()) + " writes";
        return false;
    }
    const Write& write = writes[static_cast<std::size_t>(n - 1)];
    // Must come before the byte count, since that group is empty for ".end" too and would be read
    // as 0.
    if (text.endsWith(".end")) {
        *budget = write.start + write.length;
        return true;
    }
    const qulonglong into = match.captured(2).isEmpty() ? 0 : match.captured(2).toULongLong();
    // A count equal to the length is refused as well, so a write of 0 bytes can be named only by
    // its ".end".
    if (into >= write.length) {
        *error = "the cut point " + text + " lies past the " + QString::number(write.length) +
                 " bytes of write " + QString::number(n) + " (its end is w" + QString::number(n) +
                 ".end)";
        return false;
    }
    *budget = write.start + into;
    return true;
}

QString Scenario::describe(std::uint64_t budget) const
{
    const std::size_t k = write_at(budget);
    const QString of_commits = " of " + QString::number(commits);
    if (k == writes.size())
        return "after the last of the " + QString::number(writes.size()) + " writes";
    const Write& write = writes[k];
    const std::uint64_t into = budget - write.start;
    QString text =
        "write " + QString::number(k + 1) + " of " + QString::number(writes.size()) + " at " +
        hex_offset(write.address) + " (" + counted(write.length, "byte") + ", " + write.what +
        "), " +
        (into == 0 ? QString("nothing of it stored") : counted(into, "byte") + " of it stored") +
        ", ";
    if (write.commit > commits)
        text += "after the last commit (" + QString::number(commits) + "), uncommitted";
    else
        text += "in commit " + QString::number(write.commit) + of_commits;
    return text;
}

std::vector<std::uint64_t> choose_points(const Scenario& scenario, const PointChoice& choice,
                                         bool* sampled)
{
    *sampled = false;
    // A set gives the order and merges repeats, such as the end of one write and the start of the
    // next.
    std::set<std::uint64_t> points;
    if (choice.points == Points::all) {
        // One more than the bytes, since both 0 and the whole count are budgets: 1999 bytes give
        // 2000 points, which a limit of 2000 still takes whole.
        const std::uint64_t count = scenario.bytes + 1;
        if (count <= choice.limit) {
            for (std::uint64_t b = 0; b < count; ++b)
                points.insert(b);
        } else {
            // Floyd's sample of `limit` distinct budgets from 0 to bytes.
            *sampled = true;
            std::mt19937_64 random(choice.seed);
            // Each turn adds exactly one budget: t if it is new, else j, which is larger than any
            // added before. With count 5 and limit 2, j is 3 and then 4; draws of 1 and 1 give the
            // points 1 and 4.
            for (std::uint64_t j = count - choice.limit; j < count; ++j) {
                const std::uint64_t t = std::uniform_int_distribution<std::uint64_t>(0, j)(random);
                points.insert(points.count(t) != 0 ? j : t);
            }
        }
        return {points.begin(), points.end()};
    }
    for (const Write& write : scenario.writes) {
        if (choice.points == Points::commits && !write.commit_write)
            continue;
        points.insert(write.start);
        points.insert(write.start + write.length / 2);
        points.insert(write.start + write.length);
        // A write of 1024 bytes gets 1, 256, 512, 768 and 1023 besides its start, middle and end:
        // seven points, as 512 is also the middle.
        if (choice.tears && write.length > 1) {
            points.insert(write.start + 1);
            for (std::uint64_t into = 256; into < write.length; into += 256)
                points.insert(write.start + into);
            points.insert(write.start + write.length - 1);
        }
    }
    // With commits chosen, writes after the last bank word add no points, so the end is added on
    // its own.
    points.insert(scenario.bytes);
    return {points.begin(), points.end()};
}

}  // namespace sramctl::crash
