/*
 * Carries out the tool's commands on a store and turns their results into an Outcome or a thrown
 * Failure. The store commands name the target in the Outcome and open it with the access they
 * need. Then put, get and rm mount the store and work through sramfiles, while ls, check and map
 * judge a StoreView read without mounting. The mounted store lives in sramfiles and is not passed
 * around, so the target has to be opened first, then mounted, then read or written. Writes and
 * removals stay pending until commit. The verify command has no target and runs the power-cut
 * verifier on the simulator instead.
 */
#include "tools/sramctl/commands.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cstdio>

#include "files/sramfiles.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/sramctl/check_report.h"
#include "tools/sramctl/host_files.h"
#include "tools/sramctl/progress.h"
#include "tools/sramctl/simulator.h"
#include "tools/sramctl/store_view.h"
#include "tools/verify/verifier.h"

namespace sramctl {

using sramapp::file_count;
using sramapp::sector_count;
using sramapp::slot_count;

// Widens to a signed 64-bit value, which holds the whole unsigned range: 4294967295 stays
// 4294967295, where a 32-bit int would make it -1.
QJsonValue number(std::uint32_t value)
{
    return static_cast<qint64>(value);
}

// Builds the failure and leaves the throw to the caller; `what` is the start of the message, to
// which the device error's description is added.
Failure device_failure(const QString& what)
{
    return Failure{exit_failed, what + ": " + describe(SRAMAPP_E_DEVICE), number(SRAMAPP_E_DEVICE),
                   QJsonValue::Null};
}

void open_target(const Invocation& invocation, Access access)
{
    invocation.target->open(access, invocation.live, invocation.json);
}

// Fills the fields before the target is opened, so that they are in the outcome even when a later
// step throws. A device has no image path and gives null there.
void name_target(const Invocation& invocation, Outcome& outcome)
{
    const Target& target = *invocation.target;
    outcome.data["image"] = target.is_device() ? QJsonValue::Null : QJsonValue(target.name());
    outcome.data["store_id"] = number(invocation.store_id);
}

namespace {

// A mount refused with `result`, explained by the mount's own rule applied to what the target
// holds, when that can be read.
Failure mount_failure(const Invocation& invocation, std::uint32_t result, const StoreView* view)
{
    // `view` may be null, and then the store is read here for the explanation. The message built
    // first, from the result alone, is the fallback that remains when that reading fails.
    const QString name = invocation.target->name();
    Failure failure{not_mounted_status(result),
                    "cannot mount " + name + " with store id " +
                        QString::number(invocation.store_id) + ": " + describe(result),
                    number(result), QJsonValue::Null};
    // The device has just failed, so reading it again for a better explanation is not tried.
    if (result == SRAMAPP_E_DEVICE)
        return failure;
    try {
        // The assignment happens after both calls have returned, so a Failure thrown by either
        // leaves the first message whole.
        failure.message =
            mount_refusal(name, invocation.store_id, view != nullptr ? *view : read_store_view());
    } catch (const Failure&) {
        // The device failed as it was asked why: the result alone says it.
    }
    return failure;
}

}  // namespace

// Gives the user a line to run next, with the same target and store id. An image named "my
// store.img" with id 7 and the command "ls" gives: sramctl --image 'my store.img' --store-id 7 ls,
// with double quotes on Windows. Other options of this invocation are not carried over.
QString sramctl_command(const Invocation& invocation, const QString& command)
{
    const Target& target = *invocation.target;
    QString line = "sramctl " + (target.is_device() ? QString("--device")
                                                    : "--image " + shell_word(target.name()));
    // Zero is the default of Invocation::store_id, so leaving the option out means the same.
    if (invocation.store_id != 0)
        line += " --store-id " + QString::number(invocation.store_id);
    return line + " " + command;
}

// Returns a word of plain characters as it is and quotes the rest. The pattern asks for at least
// one character, so an empty word is quoted too and still counts as an argument.
QString shell_word(const QString& word)
{
    static const QRegularExpression plain("^[A-Za-z0-9_./:=@%+,-]+$");
    if (plain.match(word).hasMatch())
        return word;
#if defined(_WIN32)
    return "\"" + word + "\"";
#else
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added, and the quoting opened again: it's becomes 'it'\''s'.
    return "'" + QString(word).replace("'", "'\\''") + "'";
#endif
}

// Mounts the store with the command's store id, through the file-level library, which then
// knows the room that writes may take.
void mount(const Invocation& invocation)
{
    const sramfiles::Error error = sramfiles::mount(invocation.store_id, invocation.slot_limit);
    // There is no view at hand here, so null lets mount_failure read the store to find the reason.
    if (error.isError())
        throw mount_failure(invocation, error.code(), nullptr);
}

// Words a failed library call by its operation and file, such as "cannot write file 3 at offset
// 512: ...", followed by the result's description. `consequence` is added with nothing in between,
// so it must bring its own punctuation, or be empty.
Failure store_failure(const sramfiles::Error& error, const QString& consequence)
{
    QString what;
    const QString file = QString::number(error.file());
    switch (error.operation()) {
    case sramfiles::Operation::Read:
        what = "cannot read file " + file;
        break;
    case sramfiles::Operation::Write:
        what = "cannot write file " + file;
        break;
    case sramfiles::Operation::Remove:
        what = "cannot empty file " + file;
        break;
    default:
        what = error.message();
        break;
    }
    // A negative offset means that the error has no position to report.
    if (error.offset() >= 0)
        what += " at offset " + QString::number(error.offset());
    return Failure{exit_failed, what + ": " + describe(error.code()) + consequence,
                   number(error.code()), QJsonValue::Null};
}

// Starts with a semicolon because it is added to the end of a message. It is a plain pointer, so
// whatever is joined to it with + must be a QString.
const char* const nothing_committed = "; nothing was committed, the store keeps its last commit";

// Returns when the commit took effect and throws otherwise. The "committed" field has three
// states: true, false, and null when the outcome cannot be told. `last_commit` describes in words
// what the store falls back to, for a caller that has already committed once in the same command;
// when it is empty nothing is added.
void commit(const Invocation& invocation, Outcome& outcome, const QString& last_commit)
{
    const Target& target = *invocation.target;
    const QString kept = last_commit.isEmpty() ? QString() : " (" + last_commit + ")";
    const sramfiles::CommitResult committed = sramfiles::commit();
    const std::uint32_t result = committed.error().code();
    switch (committed.outcome()) {
    case sramfiles::CommitResult::Committed:
        outcome.data["committed"] = true;
        return;
    case sramfiles::CommitResult::Unknown:
        outcome.data["committed"] = QJsonValue::Null;
        // This has an exit status of its own, so that a script does not take it for a failure that
        // left the old contents in place.
        throw Failure{exit_unknown,
                      "the commit's outcome is unknown: it failed (" + describe(result) +
                          "), and " + target.name() +
                          " could not be read afterwards to tell which commit it holds, the new "
                          "contents or its last commit; to see which, run: " +
                          sramctl_command(invocation, "ls"),
                      number(result), QJsonValue::Null};
    case sramfiles::CommitResult::RolledBack:
        // A rolled back commit is worded by store_failure, which can name the file and offset
        // concerned; the Failed case below has just the result to go by.
        outcome.data["committed"] = false;
        throw store_failure(committed.error(), nothing_committed + kept);
    case sramfiles::CommitResult::Failed:
        break;
    }
    outcome.data["committed"] = false;
    throw Failure{exit_failed, "the commit failed: " + describe(result) + nothing_committed + kept,
                  number(result), QJsonValue::Null};
}

namespace {

// "file 3", "files 0, 2 and 5", or "files 0 to 15".
QString files_named(const std::vector<sramservice::FileContents>& files)
{
    QStringList numbers;
    bool run = files.size() > 2;
    for (const sramservice::FileContents& file : files) {
        // numbers.size() is the count of files already seen, so in a run that starts at 4 the
        // third file has to be 4 + 2 = 6. One mismatch keeps `run` false for the rest of the loop.
        run = run && (numbers.isEmpty() || file.index == files.front().index + numbers.size());
        numbers << QString::number(file.index);
    }
    if (numbers.size() == 1)
        return "file " + numbers[0];
    if (run)
        return "files " + numbers.first() + " to " + numbers.last();
    // takeLast also removes the number from the list, so the join covers just the ones before it:
    // "0, 2" and then "5".
    const QString last = numbers.takeLast();
    return "files " + numbers.join(", ") + " and " + last;
}

}  // namespace

// Replaces the contents of the given files in the mounted store. The plan is made before anything
// is written and picks the way: one commit if the free sectors suffice, two commits if emptying
// the files first makes room and --in-steps allows it, otherwise a Failure with the store
// untouched. The sector counts go into the outcome first, so a refusal carries them too.
void replace_files(const Invocation& invocation,
                   const std::vector<sramservice::FileContents>& files, const QString& command,
                   Outcome& outcome)
{
    const sramservice::ReplacePlan plan =
        sramservice::plan_replacement(files, invocation.slot_limit);
    outcome.data["sectors_needed"] = plan.needed;
    outcome.data["sectors_free"] = plan.free;
    outcome.data["commits"] = 0;
    const QString which = files_named(files);
    const Progress progress(command, invocation.json);
    // `k` is the position in `files`, not the file's index in the store: for files 4, 5 and 6, k =
    // 1 reports "writing file 5 (2 of 3)".
    const auto before_file = [&](int k) {
        const sramservice::FileContents& file = files[static_cast<std::size_t>(k)];
        progress.step(QString("writing file %1 (%2 of %3), %4 bytes")
                          .arg(file.index)
                          .arg(k + 1)
                          .arg(files.size())
                          .arg(file.contents.size()));
    };
    if (plan.one_commit()) {
        const sramfiles::Error written = sramservice::write_files(files, before_file);
        if (written.isError())
            throw store_failure(written, nothing_committed);
        commit(invocation, outcome);
        outcome.data["commits"] = 1;
        return;
    }

    const QString room = "the new contents of " + which + " need " + QString::number(plan.needed) +
                         " free sectors and the store has " + QString::number(plan.free) +
                         " (copy-on-write keeps every sector that a write replaces until the "
                         "commit)";
    // Even with the old contents gone the new ones would not fit, so --in-steps is not offered.
    if (!plan.in_steps())
        throw Failure{exit_failed,
                      room + ", and " + QString::number(plan.free_after_emptying) + " once " +
                          which + (files.size() == 1 ? " is" : " are") +
                          " emptied: they do not fit; nothing was written",
                      number(SRAMAPP_E_FULL), QJsonValue::Null};
    const QString step_one = which + " emptied and committed";
    const QString between = "a power cut between the two steps leaves " + which +
                            " empty and every other file as it was";
    // The two steps need the user's consent, because between the commits the old contents are gone
    // and the new ones are not yet there.
    if (!invocation.in_steps)
        throw Failure{exit_failed,
                      room + "; nothing was written. With --in-steps, " + which + " " +
                          (files.size() == 1 ? "is" : "are") +
                          " emptied and committed first, then written and committed: " + between,
                      number(SRAMAPP_E_FULL), QJsonValue::Null};

    progress.step("step 1 of 2: emptying " + which);
    const sramfiles::Error emptied = sramservice::empty_files(files);
    if (emptied.isError())
        throw store_failure(emptied, nothing_committed);
    // The emptying has to be committed on its own: until then copy-on-write keeps the old sectors,
    // and the writes of step two would not find them free.
    commit(invocation, outcome);
    // Recorded before step two starts, so that a failure there still reports the commit that was
    // made.
    outcome.data["commits"] = 1;
    outcome.lines << "step 1 of 2: " + step_one + " (" + between + ")";

    progress.step("step 2 of 2: writing the new contents");
    // From here the store's last commit is the emptied state and no longer the old contents, and
    // the failures of step two have to say so.
    const QString first_step = "the first step's: " + which + " empty, every other file as it was";
    const sramfiles::Error written = sramservice::write_files(files, before_file);
    if (written.isError())
        throw store_failure(written, nothing_committed + QString(" (") + first_step + ")");
    commit(invocation, outcome, first_step);
    outcome.data["commits"] = 2;
    outcome.lines << "step 2 of 2: the new contents of " + which + " written and committed";
}

// Returns when there is nothing to lose and throws otherwise. It goes by the raw bytes first, so
// data that is not a valid store is protected as well. The target must be open already.
void refuse_to_erase(const Target& target, const QString& command)
{
    const std::uint32_t length = sramapp::store_end - sramapp::header_offset;
    QByteArray region(static_cast<int>(length), '\0');
    if (!read_xram(sramapp::header_offset, region.data(), length))
        throw device_failure("cannot read " + target.name());
    // A region of nothing but zero bytes counts as empty.
    if (region.count('\0') == region.size())
        return;
    const StoreView view = read_store_view();
    QString held = "data in the store's region (0x9400 to 0x86FFF)";
    // The store id is not compared with the invocation's, so a store with another id is recognised
    // and described too. Without a valid checksum the directory's numbers are not quoted and the
    // general wording stays.
    if (view.directory_read && view.checksum_valid()) {
        std::uint32_t files = 0;
        // An empty file has size 0 and is not counted.
        for (std::uint32_t size : view.directory.file_size)
            files += size > 0 ? 1 : 0;
        held = "a store with store id " + QString::number(view.directory.store_id) + " and " +
               QString::number(files) + (files == 1 ? " file" : " files") + " in " +
               QString::number(view.total_sectors) +
               (view.total_sectors == 1 ? " sector" : " sectors");
    }
    throw Failure{exit_failed,
                  target.name() + " holds " + held + ", which " + command +
                      " erases; give --force to go ahead all the same",
                  QJsonValue::Null, QJsonValue::Null};
}

// Accepts decimal digits alone: a sign, a space or an empty text is a usage error. `max` must fit
// in 32 bits, since the result is narrowed to that at the end.
std::uint32_t parse_number(const QString& text, const QString& what, std::uint64_t max)
{
    // Twenty digits are the length of the largest 64-bit value, 18446744073709551615. A larger
    // number of the same length makes toULongLong clear `ok`. Leading zeros count towards the
    // length.
    bool digits = !text.isEmpty() && text.size() <= 20;
    for (const QChar c : text)
        digits = digits && c >= '0' && c <= '9';
    bool ok = false;
    const qulonglong value = digits ? text.toULongLong(&ok, 10) : 0;
    if (!ok || value > max)
        throw usage_error(what + " must be a decimal number from 0 to " + QString::number(max) +
                          ", not '" + text + "'");
    return static_cast<std::uint32_t>(value);
}

std::uint32_t parse_index(const QString& text)
{
    return parse_number(text, "the file index", file_count - 1);
}

void command_format(const Invocation& invocation, Outcome& outcome)
{
    Target& target = *invocation.target;
    name_target(invocation, outcome);
    // Asked before the target is opened, because opening with Access::create may bring the image
    // into being.
    const bool created = !target.exists();
    open_target(invocation, Access::create);
    // An image that did not exist has nothing to protect, and --force skips the look at the old
    // contents.
    if (!created && !invocation.force)
        refuse_to_erase(target, "a format");
    const std::uint32_t result = sramfiles::format(invocation.store_id).code();
    // A format that fails partway cannot promise the old store back, so the message points to
    // check instead of saying that nothing changed.
    if (result != SRAMAPP_OK)
        throw Failure{exit_failed,
                      "the format failed: " + describe(result) + "; " + target.name() +
                          " may now hold part of a new store and no longer the old one; to see "
                          "what it holds, run: " +
                          sramctl_command(invocation, "check"),
                      number(result), QJsonValue::Null};
    outcome.data["created"] = created;
    outcome.message = "formatted " + target.name() + " with store id " +
                      QString::number(invocation.store_id) + (created ? ", a new image" : "");
    outcome.lines << outcome.message;
}

void command_ls(const Invocation& invocation, Outcome& outcome)
{
    name_target(invocation, outcome);
    open_target(invocation, Access::look);
    // The header and the current directory, the two reads of a mount, judged by the mount's
    // own rule; the bank word comes with the header.
    StoreView view;
    try {
        view = read_store_view();
    } catch (const Failure&) {
        // A failed read is reported as a mount refused with the device error, giving the status
        // that a real mount would. With this result mount_failure returns before it needs a view.
        throw mount_failure(invocation, SRAMAPP_E_DEVICE, nullptr);
    }
    const sramapp::MountVerdict verdict = view.verdict(invocation.store_id);
    // Passing the view along makes the explanation rest on the same bytes as the verdict, without
    // a second read.
    if (!verdict.accepted())
        throw mount_failure(invocation, verdict.result, &view);
    const std::uint32_t bank = view.bank_word;
    QJsonArray files;
    std::uint32_t used = 0;
    outcome.lines << "file  size";
    for (std::uint32_t i = 0; i < file_count; ++i) {
        const std::uint32_t size = view.directory.file_size[i];
        const std::uint32_t sectors = sector_count(size);
        used += sectors;
        files.append(QJsonObject{
            {"index", number(i)}, {"size", number(size)}, {"sectors", number(sectors)}});
        outcome.lines << QString("  %1  %2 bytes, %3 %4")
                             .arg(i, 2)
                             .arg(size)
                             .arg(sectors)
                             .arg(sectors == 1 ? "sector" : "sectors");
    }
    outcome.data["active_bank"] = number(bank);
    outcome.data["files"] = files;
    outcome.data["used_sectors"] = number(used);
    // The subtraction is unsigned, so it counts on the accepted directory using no more than
    // slot_count sectors.
    outcome.data["free_sectors"] = number(slot_count - used);
    outcome.message = "used sectors " + QString::number(used) + ", free sectors " +
                      QString::number(slot_count - used) + ", store id " +
                      QString::number(invocation.store_id) + ", active bank " +
                      QString::number(bank);
    outcome.lines << outcome.message;
}

// Checks the index and reads the whole host file before opening the target for change, so a bad
// argument or an unreadable file leaves the store alone.
void command_put(const Invocation& invocation, Outcome& outcome)
{
    name_target(invocation, outcome);
    const std::uint32_t index = parse_index(invocation.arguments[0]);
    const QString& host_file = invocation.arguments[1];
    outcome.data["index"] = number(index);
    outcome.data["host_file"] = host_file;
    const QByteArray contents = read_host_input(host_file, sramapp::store_capacity);
    const auto size = static_cast<std::uint32_t>(contents.size());
    outcome.data["bytes"] = number(size);
    outcome.data["sectors"] = number(sector_count(size));

    open_target(invocation, Access::change);
    mount(invocation);
    replace_files(invocation, {{static_cast<int>(index), contents}}, "put", outcome);
    outcome.message =
        "file " + QString::number(index) + ": " + QString::number(size) + " bytes committed" +
        (outcome.data.value("commits").toInt() == 2 ? QString(" in two steps") : QString());
    outcome.lines << outcome.message;
}

// The refusals that depend on the arguments come first, before the target is opened.
void command_get(const Invocation& invocation, Outcome& outcome)
{
    name_target(invocation, outcome);
    const std::uint32_t index = parse_index(invocation.arguments[0]);
    const QString output = invocation.arguments.size() > 1 ? invocation.arguments[1] : "-";
    outcome.data["index"] = number(index);
    outcome.data["output"] = output;
    // The JSON result and the raw bytes cannot share standard output.
    if (invocation.json && output == "-")
        throw usage_error("with --json the file's bytes need a FILE to go to");
    if (output == "-" && stream_was_closed(1))
        throw Failure{exit_failed, "standard output is closed; name a FILE to write to",
                      QJsonValue::Null, QJsonValue::Null};
    // Standard output is tested as well, since the shell may have redirected it to the image.
    if (invocation.target->stored_in(output))
        throw Failure{exit_failed,
                      "refusing to write file " + QString::number(index) + " onto the image " +
                          invocation.target->name() + " itself" +
                          (output == "-" ? QString(", which is standard output") : QString()),
                      QJsonValue::Null, QJsonValue::Null};

    open_target(invocation, Access::look);
    mount(invocation);
    QByteArray contents;
    const sramfiles::Error read = sramfiles::readFile(static_cast<int>(index), &contents);
    if (read.isError())
        throw store_failure(read, "");
    // The contents are in memory by now, so the target is let go before the host write, which can
    // block on a pipe.
    invocation.target->release();
    write_host_output(output, contents);
    outcome.data["bytes"] = number(static_cast<std::uint32_t>(contents.size()));
    outcome.message = "file " + QString::number(index) + ": " + QString::number(contents.size()) +
                      " bytes written to " + (output == "-" ? QString("standard output") : output);
    // With "-" the message stays out of the lines, apart from the file's own bytes.
    if (output != "-")
        outcome.lines << outcome.message;
}

void command_rm(const Invocation& invocation, Outcome& outcome)
{
    name_target(invocation, outcome);
    const std::uint32_t index = parse_index(invocation.arguments[0]);
    outcome.data["index"] = number(index);
    open_target(invocation, Access::change);
    mount(invocation);
    // An empty file needs no commit: the command succeeds with "committed" false and the store is
    // not written.
    if (sramfiles::fileSize(static_cast<int>(index)) == 0) {
        outcome.data["committed"] = false;
        outcome.message = "file " + QString::number(index) + " is empty already; nothing to commit";
    } else {
        const sramfiles::Error removed = sramfiles::removeFile(static_cast<int>(index));
        if (removed.isError())
            throw store_failure(removed, nothing_committed);
        commit(invocation, outcome);
        outcome.message = "file " + QString::number(index) + " emptied and committed";
    }
    outcome.lines << outcome.message;
}

// Does not mount, so a store that a mount would refuse can still be reported on.
void command_check(const Invocation& invocation, Outcome& outcome)
{
    name_target(invocation, outcome);
    open_target(invocation, Access::look);
    report_check(invocation.target->name(), read_store_view(), invocation.store_id, outcome);
}

void command_map(const Invocation& invocation, Outcome& outcome)
{
    name_target(invocation, outcome);
    const Target& target = *invocation.target;
    open_target(invocation, Access::look);
    const StoreView view = read_store_view();
    const sramapp::MountVerdict verdict = view.verdict(invocation.store_id);
    // Recorded before the verdict is acted on, so that a refusal can show which id the store
    // really holds.
    if (view.directory_read)
        outcome.data["held_store_id"] = number(view.directory.store_id);
    if (!verdict.accepted())
        throw Failure{not_mounted_status(verdict.result),
                      mount_refusal(target.name(), invocation.store_id, view),
                      number(verdict.result), QJsonValue::Null};

    // owner[p]: the file whose run names physical sector p, or -1.
    std::vector<int> owner(slot_count, -1);
    // The files' runs lie end to end in sector_map, so `slot` carries on from one file to the
    // next. If files 0 and 1 take 2 and 3 sectors, slots 0 and 1 belong to file 0 and slots 2 to 4
    // to file 1; an empty file takes none. The loop has no range checks of its own and depends on
    // the verdict above.
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        for (std::uint32_t k = 0; k < sector_count(view.directory.file_size[i]); ++k)
            owner[view.directory.sector_map[slot++]] = static_cast<int>(i);
    }
    QJsonArray owners;
    for (int o : owner)
        owners.append(o < 0 ? QJsonValue::Null : QJsonValue(o));
    outcome.data["active_bank"] = number(view.bank_word);
    outcome.data["owners"] = owners;
    outcome.data["used_sectors"] = number(view.total_sectors);
    outcome.data["free_sectors"] = number(slot_count - view.total_sectors);
    outcome.result = number(SRAMAPP_OK);
    outcome.message = "physical sectors of " + target.name() + " (store id " +
                      QString::number(view.directory.store_id) + ", current bank " +
                      QString::number(view.bank_word) +
                      "; 0-9 a-f: the file index that owns the sector, '.': free)";
    outcome.lines << outcome.message;
    // The inner loop fills whole rows, so slot_count has to be a multiple of this.
    constexpr std::uint32_t per_row = 50;
    for (std::uint32_t row = 0; row < slot_count; row += per_row) {
        QString line = QString("%1  ").arg(row, 4);
        for (std::uint32_t p = row; p < row + per_row; ++p)
            line += owner[p] < 0 ? QChar('.') : QChar("0123456789abcdef"[owner[p]]);
        outcome.lines << line;
    }
}

// Runs the verifier with the invocation's seed, operations and cut strategies, records the
// figures, and then decides whether the run counts as a success.
void command_verify(const Invocation& invocation, Outcome& outcome)
{
    load_simulator();
    verify::Settings settings;
    settings.seed = invocation.seed;
    settings.operations = invocation.operations;
    if (invocation.long_run) {
        settings.workloads = 16;
        // A long run raises the operations to at least 80: the default 40 becomes 80, while 200
        // stays 200.
        settings.operations = std::max<std::uint32_t>(invocation.operations, 80);
    }
    settings.cuts = invocation.cuts;
    QJsonArray cuts;
    QStringList cut_names;
    for (const verify::CutStrategyInfo& row : verify::cut_strategies()) {
        if ((settings.cuts & row.bit) != 0) {
            cuts.append(row.name);
            cut_names << row.name;
        }
    }
    const QString header =
        "power-cut verifier: seed " + QString::number(settings.seed) + ", " +
        QString::number(settings.workloads) + " workloads of " +
        QString::number(settings.operations) + " operations" +
        (settings.cuts == verify::all_cuts ? QString()
                                           : ", cut strategies " + cut_names.join(", "));
    const Progress progress("verify", invocation.json);
    if (!invocation.json) {
        std::printf("%s\n", header.toUtf8().constData());
        // Flushed at once so that the header is seen while the run is still going.
        std::fflush(stdout);
    }
    if (invocation.long_run && progress.shown())
        settings.progress = [&progress](const std::string& line) {
            progress.step(QString::fromStdString(line));
        };
    const verify::Figures figures = verify::run(settings);
    QJsonArray reports;
    for (const std::string& report : figures.reports)
        reports.append(QString::fromStdString(report));
    // Filled before success is decided, so a failed run delivers its figures and reports too.
    QJsonObject& data = outcome.data;
    data["seed"] = number(settings.seed);
    data["workloads"] = static_cast<qint64>(figures.workloads);
    data["operations"] = number(settings.operations);
    data["cuts"] = cuts;
    data["cut_points"] = static_cast<qint64>(figures.cut_points);
    data["second_cuts"] = static_cast<qint64>(figures.second_cuts);
    data["logged_writes"] = static_cast<qint64>(figures.logged_writes);
    data["fault_points"] = static_cast<qint64>(figures.fault_points);
    data["losses"] = static_cast<qint64>(figures.losses);
    data["reports"] = reports;
    outcome.lines = QString::fromStdString(verify::describe(figures)).split('\n');
    // Splitting a text that ends in a newline leaves an empty last element, which would print as a
    // blank line.
    while (!outcome.lines.isEmpty() && outcome.lines.last().isEmpty())
        outcome.lines.removeLast();
    // A run that lost nothing proves only as much as it cut: one that made no cut of a chosen
    // strategy fails, and says which.
    const std::string unproved = verify::unproved(settings, figures);
    // Losses come before missing proof, so a run with both reports the losses.
    if (figures.losses != 0)
        outcome.fail(Failure{exit_failed,
                             QString::number(figures.losses) + " losses after power cuts",
                             QJsonValue::Null, QJsonValue::Null});
    else if (!unproved.empty())
        outcome.fail(
            Failure{exit_failed,
                    QString::fromStdString(unproved) +
                        (figures.cut_points != 0 ? "; more --ops make more cut points" : ""),
                    QJsonValue::Null, QJsonValue::Null});
    else
        outcome.message = "no loss after " + QString::number(figures.cut_points) +
                          " power cuts and " + QString::number(figures.fault_points) +
                          " device failures";
}

}  // namespace sramctl
