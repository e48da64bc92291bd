// The commands on one file: put, get and rm.
#include "files/sramfiles.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/sramctl/command_support.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/host_files.h"

namespace sramctl {

using sramapp::sector_count;

// Takes the index and the host file from arguments 0 and 1 without checking how many there are, so
// the caller must have made sure of both. Each value goes into outcome.data as soon as it is
// known, so a throw further down leaves the earlier ones there.
void command_put(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    const std::uint32_t index = parse_index(invocation.arguments[0]);
    const QString& host_file = invocation.arguments[1];
    outcome.data["index"] = json_number(index);
    outcome.data["host_file"] = host_file;
    // The host file is read in full before the target is opened, so an unreadable input ends the
    // command with the store untouched.
    const QByteArray contents = read_host_input(host_file, sramapp::store_capacity);
    const auto size = static_cast<std::uint32_t>(contents.size());
    outcome.data["bytes"] = json_number(size);
    outcome.data["sectors"] = json_number(sector_count(size));

    open_target(invocation);
    mount(invocation);
    // This has to run before the message is built: the "commits" count read there is expected in
    // outcome.data by then. A count of 2 adds "in two steps"; any other, or none, adds nothing.
    replace_files(invocation, {{static_cast<int>(index), contents}}, "put", outcome);
    outcome.message =
        "file " + QString::number(index) + ": " + QString::number(size) + " bytes committed" +
        (outcome.data.value("commits").toInt() == 2 ? QString(" in two steps") : QString());
    outcome.left_changes = true;
    outcome.lines << outcome.message;
}

void command_get(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    const std::uint32_t index = parse_index(invocation.arguments[0]);
    const QString output = invocation.arguments.size() > 1 ? invocation.arguments[1] : "-";
    outcome.data["index"] = json_number(index);
    outcome.data["output"] = output;
    // Standard output cannot carry both the JSON report and the file's raw bytes.
    if (invocation.json && output == "-")
        throw usage_error("with --json the file's bytes need a FILE to go to");
    if (output == "-" && stream_was_closed(1))
        throw Failure{exit_failed, "standard output is closed; name a FILE to write to",
                      QJsonValue::Null, QJsonValue::Null};
    // Also asked for "-", because a shell redirect can make standard output the image itself. It
    // must come before any write, which would destroy the store being read.
    if (invocation.target->is_image_file(output))
        throw Failure{exit_failed,
                      "refusing to write file " + QString::number(index) + " onto the image " +
                          invocation.target->name() + " itself" +
                          (output == "-" ? QString(", which is standard output") : QString()),
                      QJsonValue::Null, QJsonValue::Null};

    open_target(invocation);
    // The file from one read of the whole region, so that an owner's commit cannot fall between
    // its directory and its sectors.
    const QByteArray contents = read_mounted_snapshot(invocation).file(index);
    // The bytes are already in contents, so a slow reader of the output does not hold up the
    // release.
    invocation.target->release();
    write_host_output(output, contents);
    outcome.data["bytes"] = json_number(static_cast<std::uint32_t>(contents.size()));
    outcome.message = "file " + QString::number(index) + ": " + QString::number(contents.size()) +
                      " bytes written to " + (output == "-" ? QString("standard output") : output);
    // With "-" the message stays out of outcome.lines, as standard output is carrying the file's
    // bytes. left_changes here stands for the host file written; the store is only read.
    if (output != "-") {
        outcome.left_changes = true;
        outcome.lines << outcome.message;
    }
}

void command_rm(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    const std::uint32_t index = parse_index(invocation.arguments[0]);
    outcome.data["index"] = json_number(index);
    open_target(invocation);
    mount(invocation);
    // Removing an empty file is a success without a commit: "committed" is false and left_changes
    // is not set. The size can be asked for only after mount.
    if (sramfiles::fileSize(static_cast<int>(index)) == 0) {
        outcome.data["committed"] = false;
        outcome.message = "file " + QString::number(index) + " is empty already; nothing to commit";
    } else {
        // A failure here comes before commit is called, hence nothing_committed in the report.
        const sramfiles::Error removed = sramfiles::removeFile(static_cast<int>(index));
        if (removed.isError())
            throw store_failure(removed, nothing_committed);
        commit(invocation, outcome);
        outcome.message = "file " + QString::number(index) + " emptied and committed";
        outcome.left_changes = true;
    }
    outcome.lines << outcome.message;
}
}  // namespace sramctl
