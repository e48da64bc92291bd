// What the commands share: the target opened and named, the store mounted and read, the file-level
// library's failures and commits said as the tool says them, files replaced in one or two
// commits, and the numbers of the command line.
#ifndef TOOLS_SRAMCTL_COMMAND_SUPPORT_H
#define TOOLS_SRAMCTL_COMMAND_SUPPORT_H

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "files/sramfiles.h"
#include "sramapp/stored_store.h"
#include "tools/service/file_folder.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/outcome.h"
#include "tools/sramctl/target.h"

namespace sramctl {

// A device call failed (result 1) while doing `what`.
Failure device_failure(const QString& what);
// "sramctl TARGET [--store-id N] COMMAND": a next step that runs as printed, on the command's
// own target and store id.
QString sramctl_command(const Invocation& invocation, const QString& command);
// The same with another store id.
QString sramctl_command(const Invocation& invocation, const QString& command,
                        std::uint32_t store_id);
// What to run next when the target's `stored` store does not mount with the command's store id,
// as "; to ..., run: sramctl ...": for an intact directory of another store id that id; else
// check, to see why, and for a corrupt directory recover, to see what the other bank holds.
// `command` is the command that was refused; empty when the store mounts.
QString next_step(const Invocation& invocation, const sramapp::StoredStore& stored,
                  const QString& command);
// "; to use the store it holds, run: sramctl ... --store-id N ls": `command` itself when it takes
// no arguments, else ls.
QString held_store_id_step(const Invocation& invocation, std::uint32_t held_store_id,
                           const QString& command);
// `word` as one word of a shell's command line, quoted only where it needs to be.
QString shell_word(const QString& word);
// The command line as it was typed, with `option` added where options still count (before a
// "--"), every word as a shell takes it: the same command again with one more option, run as
// printed from where it was run.
QString typed_command_with(const QString& option);
// "file 3", "files 0, 2 and 5", or "files 0 to 15".
QString files_named(const std::vector<int>& indices);
// Opens the command's target for what the command does to it, by the owner rule (Target::open).
void open_target(const Invocation& invocation);
// Sets data "image" (null on the device) and "store_id".
void set_target_fields(const Invocation& invocation, Outcome& outcome);
// The header and both banks, in one read through the device object: one committed state of the
// directory even while an application that owns the store commits beside the command, since the
// device keeps every other process off XRAM for the length of one transfer. Throws Failure when
// the read fails.
sramapp::StoredStore read_stored_store();
// The store's whole region, read in one transfer as dump reads it, and the store it holds: the
// current directory and the sectors it names, all of one commit.
struct StoreSnapshot {
    QByteArray region;  // region_length bytes, laid out as XRAM from region_offset on
    sramapp::StoredStore stored;

    // The bytes of file `index` as the current directory gives them.
    QByteArray file(std::uint32_t index) const;
};
// The snapshot of a store that mounts with the command's store id, judged by the mount's own
// rule; a refusal, or a read that fails, is thrown as mount() throws it (exit status 20 + the
// result).
StoreSnapshot read_mounted_snapshot(const Invocation& invocation);
// The header and both banks, in one read (read_stored_store), of a store that mounts with the
// command's store id, for the looks that show it (ls, map). A read that fails, and a store that
// does not mount, are refused as mount() refuses them (exit status 20 + the result). `seen`, when
// given, is told what was read before a refusal is thrown, for a look that shows what the target
// holds whether it mounts or not.
sramapp::StoredStore read_store_that_mounts(
    const Invocation& invocation,
    const std::function<void(const sramapp::StoredStore&)>& seen = nullptr);
// A mount refused with `result`, explained by the mount's own rule applied to `stored`, or to
// what the target holds when `stored` is null and it can be read.
Failure mount_failure(const Invocation& invocation, std::uint32_t result,
                      const sramapp::StoredStore* stored);
// Mounts the store with the command's store id and slot limit, through the file-level library.
// A refusal (exit status 20 + the result) is explained by the mount's own rule.
void mount(const Invocation& invocation);
// Throws unless the store's region on the target is all zero, saying what it holds, which
// `command` ("a format") erases and --force lets go.
void refuse_to_erase(const Target& target, const QString& command);

// The file-level library's failure as the tool says it: what failed, where, the result's
// meaning, and `consequence`.
Failure store_failure(const sramfiles::Error& error, const QString& consequence);
// "; nothing was committed, the store keeps its last commit".
extern const char* const nothing_committed;
// Commits through the file-level library, and says exactly what a failed commit left: the last
// commit (`last_commit` says what that holds, when it is not plain), or, for an unknown outcome
// (exit status 3), either state. Sets data "committed".
void commit(const Invocation& invocation, Outcome& outcome, const QString& last_commit = QString());
// Replaces `files` in the mounted store and commits: in one commit when the free sectors allow,
// else with --in-steps in two (the files emptied and committed, then written and committed), else
// refused before anything is written, naming the sectors needed and free. Sets data "commits",
// "sectors_needed", "sectors_free" and "committed"; shows progress as `command`.
void replace_files(const Invocation& invocation,
                   const std::vector<sramservice::FileContents>& files, const QString& command,
                   Outcome& outcome);

// A file index: decimal, 0 to 15. Throws a usage error.
std::uint32_t parse_index(const QString& text);
// A decimal number without sign, at most `max`. Throws a usage error naming `what`.
std::uint32_t parse_number(const QString& text, const QString& what, std::uint64_t max);

}  // namespace sramctl

#endif
