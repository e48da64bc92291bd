// The commands. Each fills an Outcome and throws Failure when it cannot go on; the dispatcher
// (main.cpp) has checked the command line against the command's own options and arguments.
#ifndef TOOLS_SRAMCTL_COMMANDS_H
#define TOOLS_SRAMCTL_COMMANDS_H

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "files/sramfiles.h"
#include "sramapp/stored_store.h"
#include "tools/service/file_folder.h"
#include "tools/sramctl/outcome.h"
#include "tools/sramctl/target.h"

namespace sramctl {

struct Invocation {
    QStringList arguments;           // the command's own, after its name
    std::unique_ptr<Target> target;  // the image or the device; null for demo and verify
    std::uint32_t store_id = 0;
    bool any_id = false;  // --any-id: the store id that the saved store or folder holds
    std::uint32_t slot_limit = 500;
    bool force = false;
    bool live = false;  // --live: dump or export beside a process that has the store mounted
    bool json = false;
    bool in_steps = false;  // --in-steps
    bool apply = false;     // recover --apply
    std::uint32_t seed = 1;
    std::uint32_t operations = 40;
    bool long_run = false;
    std::uint32_t cuts = 0;  // verify's cut strategies, a mask of verify::CutStrategy
};

using CommandFunction = void (*)(const Invocation&, Outcome&);

void command_format(const Invocation& invocation, Outcome& outcome);
void command_ls(const Invocation& invocation, Outcome& outcome);
void command_put(const Invocation& invocation, Outcome& outcome);
void command_get(const Invocation& invocation, Outcome& outcome);
void command_rm(const Invocation& invocation, Outcome& outcome);
void command_check(const Invocation& invocation, Outcome& outcome);
void command_map(const Invocation& invocation, Outcome& outcome);
void command_verify(const Invocation& invocation, Outcome& outcome);
// demo.cpp
void command_demo(const Invocation& invocation, Outcome& outcome);
// folder_commands.cpp: the files to and from a folder
void command_export(const Invocation& invocation, Outcome& outcome);
void command_import(const Invocation& invocation, Outcome& outcome);
// service_commands.cpp: the whole store
void command_dump(const Invocation& invocation, Outcome& outcome);
void command_restore(const Invocation& invocation, Outcome& outcome);
void command_recover(const Invocation& invocation, Outcome& outcome);

// What the commands share.
QJsonValue number(std::uint32_t value);
// The value, or null when there is none.
QJsonValue number(const std::optional<std::uint32_t>& value);
// A device call failed (result 1) while doing `what`.
Failure device_failure(const QString& what);
// "sramctl TARGET [--store-id N] COMMAND": a next step that runs as printed, on the command's
// own target and store id.
QString sramctl_command(const Invocation& invocation, const QString& command);
// `word` as one word of a shell's command line, quoted only where it needs to be.
QString shell_word(const QString& word);
// Opens the command's target for `access`, by the owner rule (Target::open).
void open_target(const Invocation& invocation, Access access);
// Data "image" (null on the device) and "store_id".
void name_target(const Invocation& invocation, Outcome& outcome);
// The header and, when it names a bank, the current directory, in the two reads of a mount
// through the device object. Throws Failure when a read fails.
sramapp::StoredStore read_stored_store();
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
