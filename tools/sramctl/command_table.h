// What each of sramctl's commands is, in one table: what it does to the store, its help, the
// fields of its JSON data and the exit statuses it can end with; and what each exit status
// means. The dispatcher (main.cpp) reads and runs the commands by it, and the tests, and their
// check of docs/sramctl.md, read it too. This unit holds facts only, none of the commands' code,
// so that a test program links it alone. A new command is its row here, its function (declared
// in commands.h, bound to its name in main.cpp's implementations) and its rows in
// docs/sramctl.md's tables.
#ifndef TOOLS_SRAMCTL_COMMAND_TABLE_H
#define TOOLS_SRAMCTL_COMMAND_TABLE_H

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace sramctl {

// The exit statuses of every command; no value means two things. What each one means is in
// exit_statuses().
enum ExitStatus : int {
    exit_ok = 0,
    exit_failed = 1,
    exit_usage = 2,
    exit_unknown = 3,
    // The store does not mount: 20 + the mount's result (not_mounted_status).
    exit_not_mounted = 20,
    // Not returned: a reader of standard output that went away ends the command by SIGPIPE, as
    // it ends cat, and a shell gives 128 + 13.
    exit_reader_gone = 141,
};

inline int not_mounted_status(std::uint32_t mount_result)
{
    return exit_not_mounted + static_cast<int>(mount_result);
}

struct ExitStatusInfo {
    int status;
    const char* meaning;  // as the documentation's table of exit statuses begins to say it
};

// Every exit status that a command can end with, in order.
const std::vector<ExitStatusInfo>& exit_statuses();

// What a command does to the store on its target, as the owner rule (Target::open) takes it.
enum class Access {
    look,    // reads only: opened read-only, nothing created; goes on beside an owner
    copy,    // reads the whole store into a copy (dump, export): beside an owner only when live
    change,  // writes to a store that exists
    create,  // format: may make the image, and writes whatever it held before
};

struct ArgumentInfo {
    const char* name;
    const char* syntax;
    const char* description;
};

// What an option does for one command, where that is more than its general help says.
struct OptionHelp {
    const char* option;
    const char* description;
};

struct CommandInfo {
    const char* name;
    const char* summary;
    // What it does to the store on its target: a command with none works on no target (demo on
    // a temporary image, verify in memory, crashtest on copies of the image its own --image
    // names); one with a target takes --image and --device.
    std::optional<Access> access;
    // The option that makes a look a change (recover --apply), or null.
    const char* changes_with;
    QStringList options;  // the command's own, besides --image and --device
    std::vector<ArgumentInfo> arguments;
    int required;               // how many of the arguments must be given
    QStringList fields;         // of its JSON data, each null until the command sets it
    std::vector<int> statuses;  // the exit statuses it can end with, in order
    std::vector<OptionHelp> option_help = {};
};

// Every command, in the order of the tool's help.
const std::vector<CommandInfo>& command_table();
// The command named `name`, or null.
const CommandInfo* find_command(const QString& name);
// Whether the last of `arguments` takes every word that follows: its syntax ends in "...]".
bool open_ended(const std::vector<ArgumentInfo>& arguments);
// Every option that `command` takes: --image and --device for a command with a target, then its
// own.
QStringList options_of(const CommandInfo& command);

}  // namespace sramctl

#endif
