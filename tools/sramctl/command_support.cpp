/*
 * Connects the commands to the store by two routes: direct reads with read_xram(), judged by
 * StoredStore::verdict(), and the file-level library sramfiles, which mounts, writes and commits.
 * Neither the reads nor the library's mount name a target, so open_target() has to come first. A
 * refused mount on either route ends in mount_failure(), which adds the reason and a command to
 * run next. Failures travel as thrown Failure values, with the outcome's data filled in before the
 * throw. replace_files() needs a mounted store and chooses between one commit, two commits and a
 * refusal.
 */
#include "tools/sramctl/command_support.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <optional>

#include "files/sramfiles.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "sramapp/stored_store.h"
#include "tools/service/store_region.h"
#include "tools/sramctl/check_report.h"
#include "tools/sramctl/progress.h"

namespace sramctl {

using sramapp::file_count;

Failure device_failure(const QString& what)
{
    return Failure{exit_failed, what + ": " + describe(SRAMAPP_E_DEVICE),
                   json_number(SRAMAPP_E_DEVICE), QJsonValue::Null};
}

void open_target(const Invocation& invocation)
{
    invocation.target->open(invocation.access, invocation.live, invocation.json);
}

void set_target_fields(const Invocation& invocation, Outcome& outcome)
{
    const Target& target = *invocation.target;
    outcome.data["image"] = target.is_device() ? QJsonValue::Null : QJsonValue(target.name());
    outcome.data["store_id"] = json_number(invocation.store_id);
}

// Passes no judgement: an unformatted or corrupt store is returned like a good one, and just a
// failed read throws, with the general failure status. A caller that counts such a read as a
// refused mount translates it, as read_store_that_mounts() does.
sramapp::StoredStore read_stored_store()
{
    using namespace sramapp;
    unsigned char start[header_and_banks_length] = {};
    if (!read_xram(header_offset, start, header_and_banks_length))
        throw Failure{exit_failed,
                      "cannot read the store's header and directory banks: " +
                          describe(SRAMAPP_E_DEVICE),
                      qint64{SRAMAPP_E_DEVICE}, QJsonValue::Null};
    return StoredStore::over_xram(start);
}

// `stored` tells where the file's sectors lie and `region` supplies the bytes, so both members
// must come from the same read. The index is passed on without a range check here.
QByteArray StoreSnapshot::file(std::uint32_t index) const
{
    return sramservice::stored_file(reinterpret_cast<const unsigned char*>(region.constData()),
                                    stored, index);
}

StoreSnapshot read_mounted_snapshot(const Invocation& invocation)
{
    using sramservice::region_length;
    QByteArray region(static_cast<int>(region_length), '\0');
    if (!read_xram(sramservice::region_offset, region.data(), region_length))
        throw mount_failure(invocation, SRAMAPP_E_DEVICE, nullptr);
    // QByteArray shares its buffer, so the snapshot's copy of the region costs no second block of
    // memory, and constData() reads it without breaking that sharing.
    StoreSnapshot snapshot{region, sramservice::stored_region(
                                       reinterpret_cast<const unsigned char*>(region.constData()))};
    const sramapp::MountVerdict verdict = snapshot.stored.verdict(invocation.store_id);
    if (!verdict.accepted())
        throw mount_failure(invocation, verdict.result, &snapshot.stored);
    return snapshot;
}

sramapp::StoredStore read_store_that_mounts(
    const Invocation& invocation, const std::function<void(const sramapp::StoredStore&)>& seen)
{
    // An optional, because the value is assigned inside the try block and used after it.
    std::optional<sramapp::StoredStore> read;
    try {
        read = read_stored_store();
    } catch (const Failure&) {
        // The caught failure has the general status, but a command that mounts promises the
        // mount's own: 21 for a device error, which is 20 plus result 1.
        throw mount_failure(invocation, SRAMAPP_E_DEVICE, nullptr);
    }
    // The default nullptr makes an empty std::function, and calling that would throw, hence the
    // test.
    if (seen)
        seen(*read);
    const sramapp::MountVerdict verdict = read->verdict(invocation.store_id);
    if (!verdict.accepted())
        throw mount_failure(invocation, verdict.result, &*read);
    return *read;
}

// Builds a complete failure with a short message first, then swaps in the full explanation if the
// directory can be examined. Status and result come from `result` either way, and a Failure from
// the second read is swallowed, so the caller gets the original refusal and not a new error.
Failure mount_failure(const Invocation& invocation, std::uint32_t result,
                      const sramapp::StoredStore* stored)
{
    const QString name = invocation.target->name();
    Failure failure{not_mounted_status(result),
                    "cannot mount " + name + " with store id " +
                        QString::number(invocation.store_id) + ": " + describe(result),
                    json_number(result), QJsonValue::Null};
    // A device error says nothing about the directory, so no rule is applied to it. Callers can
    // therefore pass a null `stored` with this result without causing another read.
    if (result == SRAMAPP_E_DEVICE)
        return failure;
    try {
        // A caller that has already judged some bytes passes them in, so that the explanation
        // matches its verdict; a fresh read could meet a later commit by another process.
        const sramapp::StoredStore held = stored != nullptr ? *stored : read_stored_store();
        failure.message = mount_refusal(name, invocation.store_id, held) +
                          next_step(invocation, held, invocation.command);
    } catch (const Failure&) {
        // The device failed as it was asked why: the result alone says it.
    }
    return failure;
}

QString sramctl_command(const Invocation& invocation, const QString& command)
{
    return sramctl_command(invocation, command, invocation.store_id);
}

QString sramctl_command(const Invocation& invocation, const QString& command,
                        std::uint32_t store_id)
{
    const Target& target = *invocation.target;
    QString line = "sramctl " + (target.is_device() ? QString("--device")
                                                    : "--image " + shell_word(target.name()));
    // Id 0 is left out, so the printed command relies on 0 being the option's default. Id 5 on
    // a.img gives "sramctl --image a.img --store-id 5 ls".
    if (store_id != 0)
        line += " --store-id " + QString::number(store_id);
    return line + " " + command;
}

QString held_store_id_step(const Invocation& invocation, std::uint32_t held_store_id,
                           const QString& command)
{
    // The arguments of commands such as put are not known here, and the printed line would not run
    // without them. ls runs as it stands and shows what the store holds.
    const bool takes_no_arguments = QStringList{"ls", "check", "map"}.contains(command);
    return "; to use the store it holds, run: " +
           sramctl_command(invocation, takes_no_arguments ? command : QString("ls"), held_store_id);
}

QString next_step(const Invocation& invocation, const sramapp::StoredStore& stored,
                  const QString& command)
{
    const sramapp::MountVerdict verdict = stored.verdict(invocation.store_id);
    if (verdict.accepted())
        return {};
    // An intact directory under another id has a direct remedy, so it is tried before the general
    // hints. The checksum must match, or the id offered could itself be damaged data.
    if (stored.has_current() && stored.checksum_valid() &&
        stored.current().store_id != invocation.store_id)
        return held_store_id_step(invocation, stored.current().store_id, command);
    QString steps;
    // No command is told to run itself: check leaves out the first hint and recover the second. A
    // corrupt store seen by check thus gets the recover hint alone, and that one needs a current
    // directory, since without it there is no "other" bank.
    if (command != "check")
        steps += "; to see why, run: " + sramctl_command(invocation, "check");
    if (verdict.result == SRAMAPP_E_CORRUPT && stored.has_current() && command != "recover")
        steps += "; to see whether the other bank holds a directory that mounts, run: " +
                 sramctl_command(invocation, "recover");
    return steps;
}

QString shell_word(const QString& word)
{
    // \A and \z tie the pattern to the whole word; a $ would also match before a final line break.
    // The + makes an empty word fail, so it is printed as a pair of quotes instead of vanishing
    // from the line.
    static const QRegularExpression plain("\\A[A-Za-z0-9_./:=@%+,-]+\\z");
    if (plain.match(word).hasMatch())
        return word;
#if defined(_WIN32)
    return "\"" + word + "\"";
#else
    // Between single quotes a POSIX shell takes everything literally but the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The
    // copy is needed because replace() edits in place.
    return "'" + QString(word).replace("'", "'\\''") + "'";
#endif
}

QString typed_command_with(const QString& option)
{
    QStringList words = QCoreApplication::arguments().mid(1);
    // Words behind "--" belong to the scenario, and an option put there would be handed to it.
    // "crashtest -- prog" with --json added becomes "crashtest --json -- prog"; without a "--" the
    // option goes last.
    const int end = words.indexOf("--");
    words.insert(end < 0 ? words.size() : end, option);
    QString line = "sramctl";
    for (const QString& word : words)
        line += " " + shell_word(word);
    return line;
}

// Mounts the store with the command's store id, through the file-level library, which then
// knows the room that writes may take.
void mount(const Invocation& invocation)
{
    const sramfiles::Error error = sramfiles::mount(invocation.store_id, invocation.slot_limit);
    // The library returns a code but no directory, so null lets mount_failure() read the store
    // again to explain the refusal.
    if (error.isError())
        throw mount_failure(invocation, error.code(), nullptr);
}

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
    // Other operations are not tied to a file number, so the library's own message stands in.
    default:
        what = error.message();
        break;
    }
    // A negative offset stands for "no position"; offset 0 is a real one and is printed.
    if (error.offset() >= 0)
        what += " at offset " + QString::number(error.offset());
    return Failure{exit_failed, what + ": " + describe(error.code()) + consequence,
                   json_number(error.code()), QJsonValue::Null};
}

// Begins with "; " because it is appended to an unfinished sentence. The extern declaration in the
// header gives this constant external linkage, which a const at namespace scope would otherwise
// lack.
const char* const nothing_committed = "; nothing was committed, the store keeps its last commit";

// Returns only when the commit took effect, so code after a call may count on it. "committed" has
// three states, true, false and null for unknown, and is set before each throw so that the outcome
// still carries it when the failure is reported.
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
        throw Failure{exit_unknown,
                      "the commit's outcome is unknown: it failed (" + describe(result) +
                          "), and " + target.name() +
                          " could not be read afterwards to tell which commit it holds, the new "
                          "contents or its last commit; to see which, run: " +
                          sramctl_command(invocation, "ls"),
                      json_number(result), QJsonValue::Null};
    case sramfiles::CommitResult::RolledBack:
        outcome.data["committed"] = false;
        throw store_failure(committed.error(), nothing_committed + kept);
    case sramfiles::CommitResult::Failed:
        break;
    }
    // Failed arrives here by its break, and so would an outcome value without a case of its own.
    outcome.data["committed"] = false;
    throw Failure{exit_failed, "the commit failed: " + describe(result) + nothing_committed + kept,
                  json_number(result), QJsonValue::Null};
}

// Needs at least one index, since the end of the function takes the last number off the list.
QString files_named(const std::vector<int>& indices)
{
    QStringList numbers;
    bool run = indices.size() > 2;
    for (const int index : indices) {
        // numbers.size() is the position of this index, so a run needs each index to equal the
        // first plus its position. 3, 4, 5 gives "files 3 to 5"; 0, 2, 5 fails at 2, where 0 + 1
        // was needed. Two indices do not count as a run: "files 3 and 4".
        run = run && (numbers.isEmpty() || index == indices.front() + numbers.size());
        numbers << QString::number(index);
    }
    if (numbers.size() == 1)
        return "file " + numbers[0];
    if (run)
        return "files " + numbers.first() + " to " + numbers.last();
    const QString last = numbers.takeLast();
    return "files " + numbers.join(", ") + " and " + last;
}

void replace_files(const Invocation& invocation,
                   const std::vector<sramservice::FileContents>& files, const QString& command,
                   Outcome& outcome)
{
    // Planned before the first write, so that a refusal for lack of room leaves the store
    // untouched.
    const sramservice::ReplacePlan plan =
        sramservice::plan_replacement(files, invocation.slot_limit);
    outcome.data["sectors_needed"] = plan.needed;
    outcome.data["sectors_free"] = plan.free;
    // Raised only after commit() has returned. If the second of two commits fails, the data still
    // says 1, the number that really happened.
    outcome.data["commits"] = 0;
    std::vector<int> indices;
    indices.reserve(files.size());
    for (const sramservice::FileContents& file : files)
        indices.push_back(file.index);
    const QString which = files_named(indices);
    const Progress progress(command, invocation.json);
    // Captures by reference, so it must not outlive this call; write_files() gets it while `files`
    // and `progress` are alive. k counts from 0 and is shown from 1.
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
    // Tested ahead of --in-steps, so that the option is not proposed where emptying the files
    // first would still leave too little room.
    if (!plan.in_steps())
        throw Failure{exit_failed,
                      room + ", and " + QString::number(plan.free_after_emptying) + " once " +
                          which + (files.size() == 1 ? " is" : " are") +
                          " emptied: they do not fit; nothing was written",
                      json_number(SRAMAPP_E_FULL), QJsonValue::Null};
    const QString step_one = which + " emptied and committed";
    const QString between = "a power cut between the two steps leaves " + which +
                            " empty and every other file as it was";
    // Between the two commits the old contents are gone and the new ones not yet there, so this
    // route is taken only on request.
    if (!invocation.in_steps)
        throw Failure{exit_failed,
                      room + "; nothing was written. With --in-steps, " + which + " " +
                          (files.size() == 1 ? "is" : "are") +
                          " emptied and committed first, then written and committed: " + between,
                      json_number(SRAMAPP_E_FULL), QJsonValue::Null};

    progress.step("step 1 of 2: emptying " + which);
    const sramfiles::Error emptied = sramservice::empty_files(files);
    if (emptied.isError())
        throw store_failure(emptied, nothing_committed);
    // Has to come before the new contents are written: until this commit the old sectors are kept,
    // and the writes would run out of room.
    commit(invocation, outcome);
    outcome.data["commits"] = 1;
    outcome.lines << "step 1 of 2: " + step_one + " (" + between + ")";

    progress.step("step 2 of 2: writing the new contents");
    // From here on the last commit is the one with the files emptied. The failure texts of step 2
    // say so, or a reader would believe that the old contents survived.
    const QString first_step = "the first step's: " + which + " empty, every other file as it was";
    const sramfiles::Error written = sramservice::write_files(files, before_file);
    if (written.isError())
        throw store_failure(written, nothing_committed + QString(" (") + first_step + ")");
    commit(invocation, outcome, first_step);
    outcome.data["commits"] = 2;
    outcome.lines << "step 2 of 2: the new contents of " + which + " written and committed";
}

void refuse_to_erase(const Target& target, const QString& command)
{
    using sramservice::region_length;
    QByteArray region(static_cast<int>(region_length), '\0');
    if (!read_xram(sramservice::region_offset, region.data(), region_length))
        throw device_failure("cannot read " + target.name());
    // Blank means that every byte is zero, not that no store is recognised. A single other byte is
    // enough to refuse, so damaged stores and foreign data are protected too.
    if (region.count('\0') == region.size())
        return;
    // What the region holds, from the bytes just read.
    const sramapp::StoredStore stored =
        sramservice::stored_region(reinterpret_cast<const unsigned char*>(region.constData()));
    // The general wording, kept unless an intact directory allows a better one below. store_end is
    // one past the last byte, hence the - 1.
    QString held = "data in the store's region (0x" +
                   QString::number(sramservice::region_offset, 16).toUpper() + " to 0x" +
                   QString::number(sramapp::store_end - 1, 16).toUpper() + ")";
    if (stored.has_current() && stored.checksum_valid()) {
        std::uint32_t files = 0;
        for (std::uint32_t size : stored.current().file_size)
            files += size > 0 ? 1 : 0;
        const std::uint32_t sectors = stored.total_sectors();
        held = "a store with store id " + QString::number(stored.current().store_id) + " and " +
               QString::number(files) + (files == 1 ? " file" : " files") + " in " +
               QString::number(sectors) + (sectors == 1 ? " sector" : " sectors");
    }
    throw failed(target.name() + " holds " + held + ", which " + command +
                 " erases; give --force to go ahead all the same");
}

std::uint32_t parse_number(const QString& text, const QString& what, std::uint64_t max)
{
    // Checked by hand because toULongLong() also takes a plus sign and surrounding blanks. The
    // largest 64-bit number has 20 digits; a 20-digit text beyond it passes here and is caught by
    // `ok`. Comparing with '0' and '9' also keeps out digits of other scripts.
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
}  // namespace sramctl
