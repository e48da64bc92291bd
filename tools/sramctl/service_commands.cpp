// The commands on the whole store: dump, restore and recover, over the service functions of
// tools/service, which reach XRAM only inside the store's region.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <optional>

#include "files/sramfiles.h"
#include "platform/io/sram.h"
#include "sramapp/directory.h"
#include "sramapp/mount_rule.h"
#include "sramapp/stored_store.h"
#include "tools/service/file_folder.h"
#include "tools/service/host_io.h"
#include "tools/service/store_region.h"
#include "tools/sramctl/command_support.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/host_files.h"
#include "tools/sramctl/progress.h"

namespace sramctl {
namespace {

using sramservice::region_length;
using sramservice::region_offset;

// The pointer aims into the array's own buffer: it holds only while the array lives and is not
// changed.
const unsigned char* bytes_of(const QByteArray& region)
{
    return reinterpret_cast<const unsigned char*>(region.constData());
}

// The store's region of the saved image at `path`, which must reach the store's end.
QByteArray read_saved_region(const QString& path)
{
    // A missing path passes both tests on purpose, so that the open below fails and gives the
    // system's own reason.
    const sramservice::HostKind kind = sramservice::host_kind(path);
    if (kind == sramservice::HostKind::directory)
        throw failed("cannot read " + path + ": it is a directory");
    if (kind != sramservice::HostKind::regular && kind != sramservice::HostKind::missing)
        throw failed(path + " is " + sramservice::describe_kind(path) +
                     ", not a regular file: a saved store is an image file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw failed("cannot open " + path + ": " + file.errorString());
    // Only a file that is too short is refused; a longer one is accepted, and what lies outside
    // the region is not read.
    if (file.size() < sramapp::store_end)
        throw failed(path + " holds " + QString::number(file.size()) + " bytes, fewer than the " +
                     QString::number(sramapp::store_end) +
                     " up to the store's end that a saved store holds");
    // A failed seek leaves the array empty and a short read leaves it short, so the one size test
    // below catches both.
    QByteArray region;
    if (file.seek(region_offset))
        region = file.read(region_length);
    if (region.size() != static_cast<int>(region_length))
        throw failed("cannot read " + path + ": " + file.errorString());
    return region;
}

// The files that `directory` gives, each with its size and the SHA-256 of the bytes its sectors
// hold in `data_area` now: what they would read as once the directory is current.
QJsonArray file_list(const sramapp::SramDirectory& directory, const QByteArray& data_area,
                     QStringList* lines)
{
    // The JSON array gets an entry for each index, empty files included, while the text lines name
    // only files with a size above 0. With only files 0 and 2 in use, the text shows two lines and
    // the array still has file_count entries.
    QJsonArray files;
    for (std::uint32_t i = 0; i < sramapp::file_count; ++i) {
        const std::uint32_t size = directory.file_size[i];
        const std::uint32_t sectors = sramapp::sector_count(size);
        // The hash comes from the bytes in the caller's copy of the data area, so data_area must
        // hold the whole area, starting at its first sector.
        const QString sha256 =
            sramservice::sha256_of(sramservice::directory_file(directory, i, bytes_of(data_area)));
        files.append(QJsonObject{{"index", json_number(i)},
                                 {"size", json_number(size)},
                                 {"sectors", json_number(sectors)},
                                 {"sha256", sha256}});
        if (size > 0)
            *lines << QString("  %1  %2 bytes, %3 %4, SHA-256 %5")
                          .arg(i, 2)
                          .arg(size)
                          .arg(sectors)
                          .arg(sectors == 1 ? "sector" : "sectors")
                          .arg(sha256);
    }
    return files;
}

}  // namespace

void command_dump(const Invocation& invocation, Outcome& outcome)
{
    // The target's fields and the output name go into the data before any check can throw, so a
    // refused dump still reports what it was asked to do.
    set_target_fields(invocation, outcome);
    Target& target = *invocation.target;
    const QString output = invocation.arguments[0];
    outcome.data["output"] = output;
    if (output == "-")
        throw usage_error("dump writes an image file: name a FILE, not standard output");
    // This test comes before those that --force lifts: no option lets a dump overwrite the image
    // it is reading.
    if (target.is_image_file(output))
        throw failed("refusing to dump " + target.name() + " onto itself");
    // A FIFO takes the dump as it is written; a regular file is replaced, and another character
    // device written into, only with --force.
    const sramservice::HostKind kind = sramservice::host_kind(output);
    if (kind == sramservice::HostKind::directory)
        throw failed("cannot write " + output + ": it is a directory");
    if (kind == sramservice::HostKind::regular && !invocation.force)
        throw failed(output + " exists already; give --force to replace it with the dump");
    if (kind == sramservice::HostKind::device && !invocation.force)
        throw failed(output + " is " + sramservice::describe_kind(output) +
                     "; give --force to write the dump into it");

    // The target is opened only once the output has passed every refusal above, so a dump that is
    // turned down never reads the store.
    open_target(invocation);
    const Progress progress("dump", invocation.json);
    progress.step("reading the store's region, " + QString::number(region_length) +
                  " bytes in one transfer");
    // The image starts as all zeros and the region is read straight into its place at
    // region_offset. Restore looks for it at that same offset, so a dump can be fed back
    // unchanged. `region` points into the image's buffer and is used again after the write, so the
    // image must not be resized or reassigned in between.
    QByteArray image(static_cast<int>(sramservice::saved_image_size), '\0');
    auto* region = reinterpret_cast<unsigned char*>(image.data()) + region_offset;
    if (sramservice::read_region(sram, region) != 0)
        throw device_failure("cannot read the store's region of " + target.name());
    // The whole region is in memory by now, and nothing below reads the store through the target;
    // only its name is still used. Writing the output can take long, for instance when a FIFO's
    // reader is slow.
    target.release();
    progress.step("writing " + output);
    write_host_output(output, image);

    // The verdict is taken from the dumped bytes, not from a second read, so it describes exactly
    // what the file holds. A store that does not mount is still dumped and the command still
    // succeeds: the verdict only shapes the message and the data.
    const sramapp::StoredStore stored = sramservice::stored_region(region);
    const sramapp::MountVerdict verdict = stored.verdict(invocation.store_id);
    outcome.data["bytes"] = image.size();
    outcome.data["transfers"] = 1;
    outcome.data["mount_result"] = json_number(verdict.result);
    outcome.data["held_store_id"] = json_number(stored.held_store_id());
    const std::optional<std::uint32_t> held = stored.held_store_id();
    // The hint is added only when the store id is what stopped the mount. Asked for id 7 with a
    // store that holds 9, the message ends in "; it holds store id 9"; for any other reason it
    // names no id.
    const QString other_store_id =
        verdict.result == SRAMAPP_E_MISMATCH && held && *held != invocation.store_id
            ? "; it holds store id " + QString::number(*held)
            : QString();
    outcome.message =
        "dumped the store of " + target.name() + " into " + output + ", " +
        QString::number(image.size()) + " bytes (the store's region from one read, " +
        "zeros elsewhere); its store " +
        (verdict.accepted()
             ? QString("mounts with store id ") + QString::number(invocation.store_id)
             : QString("does not mount with store id ") + QString::number(invocation.store_id) +
                   ": " + verdict.reason + other_store_id);
    // Set only after the file is written. render consults the flag for successful commands alone,
    // to repeat the message when standard output fails, so the paths that throw need not set it.
    outcome.left_changes = true;
    outcome.lines << outcome.message;
}

void command_restore(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    Target& target = *invocation.target;
    const QString input = invocation.arguments[0];
    outcome.data["input"] = input;
    if (target.is_image_file(input))
        throw failed("refusing to restore " + target.name() + " from itself");
    // The saved store is read and judged in full before the target is opened, so an unsuitable
    // image ends the command with the target's store untouched.
    const QByteArray saved = read_saved_region(input);
    const sramapp::StoredStore stored = sramservice::stored_region(bytes_of(saved));
    const std::optional<std::uint32_t> held = stored.held_store_id();
    outcome.data["held_store_id"] = json_number(held);
    // --any-id takes the id the saved store itself holds; if none can be read from it, the id of
    // the invocation stands. With 7 in the invocation and 9 held, --any-id gives 9, and without it
    // 7 is kept and the verdict below refuses. The same id serves the mount after the restore.
    const std::uint32_t store_id = invocation.any_id && held ? *held : invocation.store_id;
    outcome.data["store_id"] = json_number(store_id);
    const sramapp::MountVerdict verdict = stored.verdict(store_id);
    if (!verdict.accepted()) {
        QString message = "the saved store " + input + " does not mount with store id " +
                          QString::number(store_id) + ": " + verdict.reason + " (result " +
                          QString::number(verdict.result) + "); restore writes only a store that " +
                          "mounts";
        // Only for a mismatch does another id help, so only then does the message offer the two
        // options that would restore this store.
        if (verdict.result == SRAMAPP_E_MISMATCH && held && *held != store_id)
            message += "; it holds store id " + QString::number(*held) + " (--store-id " +
                       QString::number(*held) + " or --any-id restores it)";
        throw Failure{not_mounted_status(verdict.result), message, json_number(verdict.result),
                      QJsonValue::Null};
    }

    open_target(invocation);
    // The region is read first only to learn whether anything would be lost; these bytes are not
    // kept as a backup.
    QByteArray before(static_cast<int>(region_length), '\0');
    if (!read_xram(region_offset, before.data(), region_length))
        throw device_failure("cannot read the store's region of " + target.name());
    const bool replaced = !sramservice::region_is_blank(bytes_of(before));
    // `replaced` means that the region was not blank, not that it held a store that mounts.
    // refuse_to_erase has to end the command here, since the code below goes on to write.
    if (replaced && !invocation.force)
        refuse_to_erase(target, "a restore");
    outcome.data["replaced"] = replaced;

    const Progress progress("restore", invocation.json);
    // Stays -1 as long as no write fails; otherwise it is the index, counted from 0, of the write
    // that did. restore_region has to set it whenever it answers non-zero, because the failure
    // path indexes restore_writes with it.
    int failed_write = -1;
    const int result =
        sramservice::restore_region(sram, bytes_of(saved), &failed_write, [&](int index) {
            const sramservice::RestoreWrite& write = sramservice::restore_writes[index];
            progress.step(QString("write %1 of %2: %3, %4 bytes")
                              .arg(index + 1)
                              .arg(sramservice::restore_write_count)
                              .arg(write.what)
                              .arg(write.length));
        });
    // The failed write counts as a transfer too: with failed_write at 2, three transfers are
    // reported and the message speaks of write 3.
    outcome.data["transfers"] =
        failed_write < 0 ? sramservice::restore_write_count : failed_write + 1;
    if (result != 0) {
        const sramservice::RestoreWrite& write = sramservice::restore_writes[failed_write];
        Failure failure = device_failure(QString("the restore failed at write %1 of %2 (%3)")
                                             .arg(failed_write + 1)
                                             .arg(sramservice::restore_write_count)
                                             .arg(write.what));
        // These words rest on the order of restore_writes. The first write stores zeros, so if it
        // fails the old store may be whole, or may already be unformatted. Once it has succeeded,
        // a failure in any later write leaves a store that refuses to mount, and a half-written
        // one is not taken for good. Whoever reorders the writes must revise both messages.
        failure.message += failed_write == 0
                               ? "; " + target.name() +
                                     " holds its store as before, or, should that write have "
                                     "stored part of its zeros, a store that refuses to mount as "
                                     "unformatted"
                               : "; " + target.name() +
                                     " now holds a store that refuses to mount as unformatted: "
                                     "run the restore again";
        throw failure;
    }
    // The earlier verdict was on the saved bytes; this mount goes through the file library to the
    // target itself and so tests what arrived there. `mounts` is set before the throw, so that a
    // failure reports it as false.
    const sramfiles::Error mounted = sramfiles::mount(store_id);
    outcome.data["mounts"] = !mounted.isError();
    if (mounted.isError())
        throw Failure{not_mounted_status(mounted.code()),
                      "the restore wrote every byte, but the store does not mount: " +
                          describe(mounted.code()),
                      json_number(mounted.code()), QJsonValue::Null};
    outcome.message = "restored " + input + " onto " + target.name() + " in " +
                      QString::number(sramservice::restore_write_count) +
                      " writes; it mounts with store id " + QString::number(store_id);
    outcome.left_changes = true;
    outcome.lines << outcome.message;
}

void command_recover(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    Target& target = *invocation.target;
    open_target(invocation);
    // A non-zero answer means the device could not be read. A plan that was read but offers no way
    // back is an ordinary answer, given in `possible`.
    sramservice::RecoveryPlan plan;
    if (sramservice::plan_recovery(sram, invocation.store_id, &plan) != 0)
        throw device_failure("cannot read the header and the banks of " + target.name());
    // Set before the plan is judged, so that a refusal also tells which bank is current and how
    // its mount went. `applied` turns true only after the bank word is written.
    outcome.data["current_bank"] = json_number(plan.bank_word);
    outcome.data["current_result"] = json_number(plan.current.result);
    outcome.data["possible"] = plan.possible;
    outcome.data["applied"] = false;
    // There are two kinds of refusal. If the current directory mounts, no result code decided the
    // failure: the status is exit_failed and the result null. If it does not mount, its result
    // code picks the status and goes into the failure.
    if (!plan.possible) {
        outcome.data["reason"] = plan.reason;
        const int status =
            plan.current.accepted() ? exit_failed : not_mounted_status(plan.current.result);
        const QString step =
            plan.other_store_id
                ? "; " + target.name() + " holds store id " +
                      QString::number(*plan.other_store_id) +
                      held_store_id_step(invocation, *plan.other_store_id, invocation.command)
                : QString();
        throw Failure{status, "cannot recover " + target.name() + ": " + plan.reason + step,
                      plan.current.accepted() ? QJsonValue::Null : json_number(plan.current.result),
                      QJsonValue::Null};
    }

    const QString other = QString::number(plan.other_bank);
    outcome.data["reason"] = plan.current.reason;
    outcome.data["other_bank"] = json_number(plan.other_bank);
    // One read fetches every slot, slot_count times sector_size bytes, so all the files below are
    // hashed from the same copy.
    QByteArray data_area(static_cast<int>(sramapp::slot_count * sramapp::sector_size), '\0');
    if (!read_xram(sramapp::data_area_offset, data_area.data(),
                   static_cast<std::uint32_t>(data_area.size())))
        throw device_failure("cannot read the data area of " + target.name());
    outcome.lines << "the current directory, in bank " + QString::number(plan.bank_word) +
                         ", does not mount: " + plan.current.reason;
    outcome.lines << "bank " + other +
                         " holds a directory that passes every test of the mount. It is the "
                         "commit before the last; or the commit a failed commit would have made, "
                         "had its bank word been written; or, after a format, the store from "
                         "before the format. Its files, with the SHA-256 of what they would read "
                         "as:";
    // file_list also appends its text to outcome.lines, so this call must stay between the line
    // that announces the files and the one that counts their sectors.
    outcome.data["files"] = file_list(plan.other, data_area, &outcome.lines);
    outcome.lines << "  used sectors " + QString::number(sramapp::total_sector_count(plan.other));
    outcome.lines << "warning: whatever the current directory holds is lost, and sectors that "
                     "bank " +
                         other +
                         "'s files use may have been written since by later commits, so they may "
                         "not read as they did: compare their sizes and SHA-256 with your own "
                         "copies (an export's manifest gives both) before you apply";
    // Without --apply the command ends here as a success that has written nothing: `possible` is
    // true, `applied` false and left_changes still false. The list and the warning are already in
    // the lines, so the same text comes before the decision and with the change itself.
    if (!invocation.apply) {
        outcome.message =
            "to make the bank word name bank " + other +
            " (one 4-byte write), run: " + sramctl_command(invocation, "recover --apply");
        outcome.lines << outcome.message;
        return;
    }
    // The plan made above is applied as it stands, so the bank written is the one whose files were
    // just listed. If the write fails, `applied` stays false and the message leaves open which
    // bank the word names, sending the user to check.
    if (sramservice::apply_recovery(sram, plan) != 0)
        throw device_failure("cannot write the bank word of " + target.name() + "; it names bank " +
                             QString::number(plan.bank_word) + " still, or bank " + other +
                             "; to see which, run: " + sramctl_command(invocation, "check"));
    // Set before the mount is tried: the bank word has been written by then, and a mount that
    // fails does not undo it. Such a failure therefore reports `applied` as true along with the
    // mount's result code.
    outcome.data["applied"] = true;
    const sramfiles::Error mounted = sramfiles::mount(invocation.store_id);
    if (mounted.isError())
        throw Failure{not_mounted_status(mounted.code()),
                      "the bank word names bank " + other +
                          " now, but the store does not mount: " + describe(mounted.code()),
                      json_number(mounted.code()), QJsonValue::Null};
    outcome.message = "the bank word names bank " + other +
                      " now: the store mounts again, with the directory that bank " + other +
                      " holds";
    outcome.left_changes = true;
    outcome.lines << outcome.message;
}

}  // namespace sramctl
