// The commands on the store as a whole: format, ls, check and map.
#include <QJsonArray>

#include "files/sramfiles.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "sramapp/stored_store.h"
#include "tools/sramctl/check_report.h"
#include "tools/sramctl/command_support.h"
#include "tools/sramctl/commands.h"

namespace sramctl {

using sramapp::file_count;
using sramapp::sector_count;
using sramapp::slot_count;

namespace {

// ls and map: the sectors that the files use, and those that none uses (the data area's 500
// less those), as "free_sectors".
void set_sector_fields(const sramapp::FileFigures& figures, Outcome& outcome)
{
    outcome.data["used_sectors"] = json_number(figures.used_sectors);
    outcome.data["free_sectors"] = json_number(figures.unused_sectors);
}

}  // namespace

void command_format(const Invocation& invocation, Outcome& outcome)
{
    Target& target = *invocation.target;
    set_target_fields(invocation, outcome);
    const bool created = !target.exists();
    open_target(invocation);
    if (!created && !invocation.force)
        refuse_to_erase(target, "a format");
    const std::uint32_t result = sramfiles::format(invocation.store_id).code();
    if (result != SRAMAPP_OK)
        throw Failure{exit_failed,
                      "the format failed: " + describe(result) + "; " + target.name() +
                          " may now hold part of a new store and no longer the old one; to see "
                          "what it holds, run: " +
                          sramctl_command(invocation, "check"),
                      json_number(result), QJsonValue::Null};
    outcome.data["created"] = created;
    outcome.message = "formatted " + target.name() + " with store id " +
                      QString::number(invocation.store_id) + (created ? ", a new image" : "");
    outcome.left_changes = true;
    outcome.lines << outcome.message;
}

void command_ls(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    open_target(invocation);
    // The header and both banks in one read, judged by the mount's own rule; the bank word
    // comes with the header.
    const sramapp::StoredStore stored = read_store_that_mounts(invocation);
    const sramapp::FileFigures figures = stored.figures();
    const std::uint32_t bank = stored.bank_in_use();
    QJsonArray files;
    outcome.lines << "file  size";
    for (std::uint32_t i = 0; i < file_count; ++i) {
        const std::uint32_t size = stored.current().file_size[i];
        const std::uint32_t sectors = sector_count(size);
        files.append(QJsonObject{{"index", json_number(i)},
                                 {"size", json_number(size)},
                                 {"sectors", json_number(sectors)}});
        outcome.lines << QString("  %1  %2 bytes, %3 %4")
                             .arg(i, 2)
                             .arg(size)
                             .arg(sectors)
                             .arg(sectors == 1 ? "sector" : "sectors");
    }
    outcome.data["active_bank"] = json_number(bank);
    outcome.data["files"] = files;
    set_sector_fields(figures, outcome);
    outcome.message = "used sectors " + QString::number(figures.used_sectors) + ", free sectors " +
                      QString::number(figures.unused_sectors) + ", store id " +
                      QString::number(invocation.store_id) + ", active bank " +
                      QString::number(bank);
    outcome.lines << outcome.message;
}
void command_check(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    open_target(invocation);
    const sramapp::StoredStore stored = read_stored_store();
    report_check(invocation.target->name(), stored, invocation.store_id, outcome);
    outcome.message += next_step(invocation, stored, invocation.command);
}

void command_map(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    const Target& target = *invocation.target;
    open_target(invocation);
    // The store id the target holds is shown whether the store mounts or not.
    const sramapp::StoredStore stored =
        read_store_that_mounts(invocation, [&outcome](const sramapp::StoredStore& held) {
            if (held.has_current())
                outcome.data["held_store_id"] = json_number(held.current().store_id);
        });
    const std::array<sramapp::SectorOwner, slot_count> owner = stored.sector_owners();
    const std::uint32_t bank = stored.bank_in_use();
    QJsonArray owners;
    for (const sramapp::SectorOwner& o : owner)
        owners.append(o.free() ? QJsonValue::Null : QJsonValue(o.file));
    outcome.data["active_bank"] = json_number(bank);
    outcome.data["owners"] = owners;
    set_sector_fields(stored.figures(), outcome);
    outcome.result = json_number(SRAMAPP_OK);
    outcome.message = "physical sectors of " + target.name() + " (store id " +
                      QString::number(stored.current().store_id) + ", current bank " +
                      QString::number(bank) +
                      "; 0-9 a-f: the file index that owns the sector, '.': free)";
    outcome.lines << outcome.message;
    constexpr std::uint32_t per_row = 50;
    for (std::uint32_t row = 0; row < slot_count; row += per_row) {
        QString line = QString("%1  ").arg(row, 4);
        for (std::uint32_t p = row; p < row + per_row; ++p)
            line += owner[p].free() ? QChar('.') : QChar("0123456789abcdef"[owner[p].file]);
        outcome.lines << line;
    }
}
}  // namespace sramctl
