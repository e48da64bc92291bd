/*
 * Turns a StoredStore into a report, asking the store itself for the verdict instead of judging
 * again here. report_check() fills the JSON fields and the text lines side by side from the same
 * values, in three stages: header, current directory, verdict. The bank word is shown only behind
 * a valid magic, and the directory's fields only when a directory is current. refusal_reason()
 * builds the wording shared by the report's last line and by mount_refusal(), which the mount
 * failures of the other commands use too, so the explanations agree.
 */
#include "tools/sramctl/check_report.h"

#include <QJsonArray>

#include "sramapp/sramapp.h"

namespace sramctl {
namespace {

using namespace sramapp;

// Fixed width, so that a stored and a computed checksum can be compared digit by digit: 255
// becomes 0x000000FF. The prefix stays outside toUpper(), which would turn its x into X.
QString hex(std::uint32_t value)
{
    return "0x" + QString::number(value, 16).toUpper().rightJustified(8, '0');
}

QString number_list(const std::vector<std::uint32_t>& numbers)
{
    QStringList texts;
    for (std::uint32_t n : numbers)
        texts << QString::number(n);
    return texts.join(' ');
}

QJsonArray json_list(const std::vector<std::uint32_t>& numbers)
{
    QJsonArray array;
    // Widened because an unsigned 32-bit number converts equally well to several QJsonValue
    // constructors, and the call would be ambiguous.
    for (std::uint32_t n : numbers)
        array.append(static_cast<qint64>(n));
    return array;
}

// The rule's reason, the store id that the target `name` holds when it differs, and the result
// code.
QString refusal_reason(const QString& name, std::uint32_t store_id, const StoredStore& stored)
{
    const MountVerdict verdict = stored.verdict(store_id);
    QString text = verdict.reason;
    // The held id is named only when the checksum matches, since in a damaged directory the id
    // itself may be wrong. Asking for id 7 on an intact a.img that holds 5 adds "; a.img holds
    // store id 5".
    if (stored.has_current() && stored.checksum_valid() && stored.current().store_id != store_id)
        text += "; " + name + " holds store id " + QString::number(stored.current().store_id);
    return text + " (result " + QString::number(verdict.result) + ": " + meaning(verdict.result) +
           ")";
}

}  // namespace

// Meant for a store whose verdict is a refusal, which is not tested here: an accepted store would
// still be described as one that does not mount.
QString mount_refusal(const QString& name, std::uint32_t store_id, const StoredStore& stored)
{
    return name + " does not mount with store id " + QString::number(store_id) + ": " +
           refusal_reason(name, store_id, stored);
}

// Adds to `outcome` without clearing it, so fields set earlier stay. The status is written only on
// a refusal; the caller has to hand in an outcome that already stands for success.
void report_check(const QString& name, const StoredStore& stored, std::uint32_t store_id,
                  Outcome& outcome)
{
    const MountVerdict verdict = stored.verdict(store_id);
    QJsonObject& data = outcome.data;
    data["mounts"] = verdict.accepted();
    data["mount_result"] = json_number(verdict.result);
    data["reason"] = verdict.accepted() ? QJsonValue::Null : QJsonValue(verdict.reason);
    data["magic"] = json_number(stored.header().magic_word);
    data["magic_valid"] = stored.header().has_magic();
    // Without the magic the bank word is whatever bytes lie there, so both bank fields are null
    // rather than a number that looks meaningful.
    data["bank_word"] =
        stored.header().has_magic() ? json_number(stored.header().bank_word) : QJsonValue::Null;
    data["bank_word_valid"] = stored.header().has_magic()
                                  ? QJsonValue(stored.header().bank_word_valid())
                                  : QJsonValue::Null;
    QStringList& lines = outcome.lines;
    lines << name + ":";
    if (!stored.header().has_magic()) {
        lines << "  no magic: the header holds " + hex(stored.header().magic_word) +
                     " instead of " + hex(magic) + "; the store is not formatted";
    } else {
        lines << "  magic " + hex(stored.header().magic_word) + ", bank word " +
                     QString::number(stored.header().bank_word);
        if (!stored.header().bank_word_valid())
            lines << "  the bank word must be 0 or 1: no directory is current";
    }
    // Runs even when the checksum fails, so that the damage can be seen; the values are then just
    // what the bank holds. Without a current directory these keys are absent, not null.
    if (stored.has_current()) {
        const SramDirectory& d = stored.current();
        const SectorMapProblems problems = stored.sector_map_problems();
        QJsonArray sizes;
        for (std::uint32_t size : d.file_size)
            sizes.append(static_cast<qint64>(size));
        data["held_store_id"] = json_number(d.store_id);
        data["format_version"] = json_number(d.format_version);
        data["checksum_stored"] = json_number(d.checksum);
        data["checksum_computed"] = json_number(stored.computed_checksum());
        data["checksum_valid"] = stored.checksum_valid();
        data["file_sizes"] = sizes;
        data["total_sectors"] = json_number(stored.total_sectors());
        data["duplicated_sectors"] = json_list(problems.duplicated);
        data["missing_sectors"] = json_list(problems.missing);
        data["slots_out_of_range"] = json_list(problems.out_of_range);

        lines << "  directory bank " + QString::number(stored.header().bank_word) +
                     ": checksum stored " + hex(d.checksum) + ", computed " +
                     hex(stored.computed_checksum()) +
                     (stored.checksum_valid() ? " (match)" : " (MISMATCH)");
        lines << "  format version " + QString::number(d.format_version) +
                     (d.format_version == format_version
                          ? ""
                          : " (expected " + QString::number(format_version) + ")") +
                     ", store id " + QString::number(d.store_id) +
                     (d.store_id == store_id ? ""
                                             : " (expected " + QString::number(store_id) + ")");
        lines << "  files need " + QString::number(stored.total_sectors()) + " sectors" +
                     (stored.sizes_fit()
                          ? ""
                          : ", more than the " + QString::number(slot_count) + " of the data area");
        if (!problems.duplicated.empty())
            lines << "  physical sectors named by more than one slot: " +
                         number_list(problems.duplicated);
        if (!problems.missing.empty())
            lines << "  physical sectors named by no slot: " + number_list(problems.missing);
        if (!problems.out_of_range.empty())
            lines << "  slots naming a sector past the data area: " +
                         number_list(problems.out_of_range);
    }
    if (verdict.accepted()) {
        outcome.message = name + " mounts with store id " + QString::number(store_id);
        lines << "mounts with store id " + QString::number(store_id);
    } else {
        // The exit status carries 20 plus the result, while outcome.result keeps the bare code.
        outcome.status = not_mounted_status(verdict.result);
        outcome.result = json_number(verdict.result);
        outcome.message = mount_refusal(name, store_id, stored);
        lines << "does not mount: " + refusal_reason(name, store_id, stored);
    }
    if (verdict.accepted())
        outcome.result = json_number(SRAMAPP_OK);
}

}  // namespace sramctl
