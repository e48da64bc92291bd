#include "tools/sramctl/check_report.h"

#include <QJsonArray>

#include "sramapp/sramapp.h"

namespace sramctl {
namespace {

using namespace sramapp;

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
    for (std::uint32_t n : numbers)
        array.append(static_cast<qint64>(n));
    return array;
}

QJsonValue json_number(std::uint32_t value)
{
    return static_cast<qint64>(value);
}

}  // namespace

QStringList check_fields()
{
    return {"image",
            "store_id",
            "mounts",
            "mount_result",
            "reason",
            "magic",
            "magic_valid",
            "bank_word",
            "bank_word_valid",
            "held_store_id",
            "format_version",
            "checksum_stored",
            "checksum_computed",
            "checksum_valid",
            "file_sizes",
            "total_sectors",
            "duplicated_sectors",
            "missing_sectors",
            "slots_out_of_range"};
}

namespace {

// The rule's reason, the store id that the target `name` holds when it differs, and the result
// code.
QString refusal_reason(const QString& name, std::uint32_t store_id, const StoreView& view)
{
    const MountVerdict verdict = view.verdict(store_id);
    QString text = verdict.reason;
    if (view.directory_read && view.checksum_valid() && view.directory.store_id != store_id)
        text += "; " + name + " holds store id " + QString::number(view.directory.store_id);
    return text + " (result " + QString::number(verdict.result) + ": " + meaning(verdict.result) +
           ")";
}

}  // namespace

QString mount_refusal(const QString& name, std::uint32_t store_id, const StoreView& view)
{
    return name + " does not mount with store id " + QString::number(store_id) + ": " +
           refusal_reason(name, store_id, view);
}

void report_check(const QString& name, const StoreView& view, std::uint32_t store_id,
                  Outcome& outcome)
{
    const MountVerdict verdict = view.verdict(store_id);
    const SramDirectory& d = view.directory;
    QJsonObject& data = outcome.data;
    data["mounts"] = verdict.accepted();
    data["mount_result"] = json_number(verdict.result);
    data["reason"] = verdict.accepted() ? QJsonValue::Null : QJsonValue(verdict.reason);
    data["magic"] = json_number(view.magic);
    data["magic_valid"] = view.has_magic();
    data["bank_word"] = view.has_magic() ? json_number(view.bank_word) : QJsonValue::Null;
    data["bank_word_valid"] =
        view.has_magic() ? QJsonValue(view.bank_word_valid()) : QJsonValue::Null;
    QStringList& lines = outcome.lines;
    lines << name + ":";
    if (!view.has_magic()) {
        lines << "  no magic: the header holds " + hex(view.magic) + " instead of " + hex(magic) +
                     "; the store is not formatted";
    } else {
        lines << "  magic " + hex(view.magic) + ", bank word " + QString::number(view.bank_word);
        if (!view.bank_word_valid())
            lines << "  the bank word must be 0 or 1: no directory is current";
    }
    if (view.directory_read) {
        QJsonArray sizes;
        for (std::uint32_t size : d.file_size)
            sizes.append(static_cast<qint64>(size));
        data["held_store_id"] = json_number(d.store_id);
        data["format_version"] = json_number(d.format_version);
        data["checksum_stored"] = json_number(d.checksum);
        data["checksum_computed"] = json_number(view.computed_checksum);
        data["checksum_valid"] = view.checksum_valid();
        data["file_sizes"] = sizes;
        data["total_sectors"] = json_number(view.total_sectors);
        data["duplicated_sectors"] = json_list(view.duplicated);
        data["missing_sectors"] = json_list(view.missing);
        data["slots_out_of_range"] = json_list(view.out_of_range);

        lines << "  directory bank " + QString::number(view.bank_word) + ": checksum stored " +
                     hex(d.checksum) + ", computed " + hex(view.computed_checksum) +
                     (view.checksum_valid() ? " (match)" : " (MISMATCH)");
        lines << "  format version " + QString::number(d.format_version) +
                     (d.format_version == format_version ? "" : " (expected 2)") + ", store id " +
                     QString::number(d.store_id) +
                     (d.store_id == store_id ? ""
                                             : " (expected " + QString::number(store_id) + ")");
        lines << "  files need " + QString::number(view.total_sectors) + " sectors" +
                     (view.sizes_fit() ? "" : ", more than the 500 of the data area");
        if (!view.duplicated.empty())
            lines << "  physical sectors named by more than one slot: " +
                         number_list(view.duplicated);
        if (!view.missing.empty())
            lines << "  physical sectors named by no slot: " + number_list(view.missing);
        if (!view.out_of_range.empty())
            lines << "  slots naming a sector past the data area: " +
                         number_list(view.out_of_range);
    }
    if (verdict.accepted()) {
        outcome.message = name + " mounts with store id " + QString::number(store_id);
        lines << "mounts with store id " + QString::number(store_id);
    } else {
        outcome.status = not_mounted_status(verdict.result);
        outcome.result = json_number(verdict.result);
        outcome.message = mount_refusal(name, store_id, view);
        lines << "does not mount: " + refusal_reason(name, store_id, view);
    }
    if (verdict.accepted())
        outcome.result = json_number(SRAMAPP_OK);
}

}  // namespace sramctl
