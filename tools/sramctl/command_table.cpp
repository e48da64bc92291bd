/*
 * Describes the tool's command line as data: a table of commands, a table of exit statuses, and
 * small lookups over them. An entry of command_table() holds a command's help, its access to the
 * target, options, arguments, JSON fields and possible exit statuses, so a change in what a
 * command does needs a matching change here. ends_with() composes the status lists from a common
 * part and the groups above it. Both tables are built on the first call and stay unchanged, so
 * references and pointers into them hold until the program ends. A command's complete options come
 * from options_of(), not from its entry alone.
 */
#include "tools/sramctl/command_table.h"

#include <algorithm>

#include "sramapp/sramapp.h"

namespace sramctl {

namespace {

// A refused mount, through the library on the target: the device may fail too.
const std::vector<int> mount_refused{
    not_mounted_status(SRAMAPP_E_DEVICE), not_mounted_status(SRAMAPP_E_UNFORMATTED),
    not_mounted_status(SRAMAPP_E_CORRUPT), not_mounted_status(SRAMAPP_E_MISMATCH)};
// The mount's rule applied to bytes already read: a failed read is a failure of its own.
const std::vector<int> rule_refused{not_mounted_status(SRAMAPP_E_UNFORMATTED),
                                    not_mounted_status(SRAMAPP_E_CORRUPT),
                                    not_mounted_status(SRAMAPP_E_MISMATCH)};
// A commit whose outcome the library cannot tell.
const std::vector<int> commit_unknown{exit_unknown};

// What every command can end with, and `more`.
std::vector<int> ends_with(std::initializer_list<std::vector<int>> more = {})
{
    // These four are open to every command, and the groups add what a mount or a commit can bring.
    // demo passes no group and keeps four statuses, check has seven with rule_refused, ls eight
    // with mount_refused, and put nine, with commit_unknown as well.
    std::vector<int> statuses{exit_ok, exit_failed, exit_usage, exit_reader_gone};
    for (const std::vector<int>& some : more)
        statuses.insert(statuses.end(), some.begin(), some.end());
    // The groups are appended in the order given, which for put would leave exit_unknown (3)
    // behind the mount statuses (21 and up). Sorting restores numeric order but removes no
    // duplicates, so groups passed together must not overlap: mount_refused and rule_refused share
    // three statuses and cannot be combined.
    std::sort(statuses.begin(), statuses.end());
    return statuses;
}

// Shared by put, get and rm, so that they describe the index alike. The range is plain text here,
// while parse_index() enforces it through file_count; the two have to change together.
const ArgumentInfo index_argument{"INDEX", "INDEX", "The file index, 0 to 15."};

}  // namespace

// A status that ends_with() or one of its groups can yield needs a row here to have a meaning. At
// present they match: four common statuses, the unknown commit and four refused mounts make the
// nine rows.
const std::vector<ExitStatusInfo>& exit_statuses()
{
    // A local static is built once, on the first call, even when threads race for it. The rows for
    // refused mounts compute their number with not_mounted_status(), as the failures themselves
    // do, so table and exit status cannot drift apart.
    static const std::vector<ExitStatusInfo> table{
        {exit_ok, "success"},
        {exit_failed, "the operation failed"},
        {exit_usage, "usage error"},
        {exit_unknown, "a commit's outcome is unknown"},
        {not_mounted_status(SRAMAPP_E_DEVICE), "the store does not mount: a device call failed"},
        {not_mounted_status(SRAMAPP_E_UNFORMATTED), "the store does not mount: unformatted"},
        {not_mounted_status(SRAMAPP_E_CORRUPT), "the store does not mount: corrupt"},
        {not_mounted_status(SRAMAPP_E_MISMATCH),
         "the store does not mount: the store id or format version differs"},
        {exit_reader_gone, "the reader of standard output went away"},
    };
    return table;
}

// The first call must come after this file's own constants are set up, since the entries copy the
// status groups and index_argument; a static initializer in another file could run too early. The
// JSON names have to match what the commands set: check's list is the two fields of
// set_target_fields() and the seventeen of report_check(), of which some are absent when no
// directory is current.
const std::vector<CommandInfo>& command_table()
{
    // Entries are filled by position, so the order of the fields matters. Commands that write have
    // Access::change, export and dump have copy and with it the live option, and format alone has
    // create. recover has look and names "apply" beside it, the option with which it writes. The
    // number after the arguments counts the required ones: 2 for put, but 1 for get, whose FILE
    // may be left out. The pairs at the end word an option for one command, as force erases a
    // store in format but replaces 17 names in export.
    static const std::vector<CommandInfo> table{
        {"format",
         "Write a new, empty store with the store id. Only format creates an image.",
         Access::create,
         nullptr,
         {"store-id", "force", "durable", "json"},
         {},
         0,
         {"image", "store_id", "created"},
         ends_with(),
         {{"force",
           "Format a target whose store region holds data, a store with files say, erasing it."}}},
        {"ls",
         "The size and sectors of each of the 16 files, used and free sectors, the store id and "
         "the active bank.",
         Access::look,
         nullptr,
         {"store-id", "json"},
         {},
         0,
         {"image", "store_id", "active_bank", "files", "used_sectors", "free_sectors"},
         ends_with({mount_refused})},
        {"put",
         "Replace file INDEX with the bytes of FILE, and commit.",
         Access::change,
         nullptr,
         {"store-id", "slot-limit", "in-steps", "durable", "json"},
         {index_argument, {"FILE", "FILE", "The host file; '-' for standard input."}},
         2,
         {"image", "store_id", "index", "host_file", "bytes", "sectors", "sectors_needed",
          "sectors_free", "commits", "committed"},
         ends_with({mount_refused, commit_unknown})},
        {"get",
         "Write file INDEX to FILE, or to standard output.",
         Access::look,
         nullptr,
         {"store-id", "json"},
         {index_argument,
          {"FILE", "[FILE]", "The host file to write; '-', the default, for standard output."}},
         1,
         {"image", "store_id", "index", "output", "bytes"},
         ends_with({mount_refused})},
        {"rm",
         "Empty file INDEX, and commit.",
         Access::change,
         nullptr,
         {"store-id", "durable", "json"},
         {index_argument},
         1,
         {"image", "store_id", "index", "committed"},
         ends_with({mount_refused, commit_unknown})},
        {"check",
         "Say whether the store mounts with the store id, and if not exactly why.",
         Access::look,
         nullptr,
         {"store-id", "json"},
         {},
         0,
         {"image", "store_id", "mounts", "mount_result", "reason", "magic", "magic_valid",
          "bank_word", "bank_word_valid", "held_store_id", "format_version", "checksum_stored",
          "checksum_computed", "checksum_valid", "file_sizes", "total_sectors",
          "duplicated_sectors", "missing_sectors", "slots_out_of_range"},
         ends_with({rule_refused})},
        {"map",
         "Show which file owns each of the 500 physical sectors.",
         Access::look,
         nullptr,
         {"store-id", "json"},
         {},
         0,
         {"image", "store_id", "held_store_id", "active_bank", "owners", "used_sectors",
          "free_sectors"},
         ends_with({mount_refused})},
        {"export",
         "Write the 16 files into the folder DIR, one host file each, with a manifest of their "
         "sizes and SHA-256.",
         Access::copy,
         nullptr,
         {"store-id", "force", "live", "json"},
         {{"DIR", "DIR", "The folder; made when it is missing."}},
         1,
         {"image", "store_id", "folder", "files", "bytes"},
         ends_with({mount_refused}),
         {{"force",
           "Write into DIR although it holds files: the export's own 17 names are replaced, every "
           "other file there is left alone."},
          {"live",
           "Export the files although a running process has the store mounted: they are that "
           "process's last commit, which can fall between two commits of one of its updates."}}},
        {"import",
         "Replace every file that the folder DIR holds, as export wrote it (or as edited, with "
         "--rehash), in one commit.",
         Access::change,
         nullptr,
         {"store-id", "any-id", "slot-limit", "in-steps", "rehash", "durable", "json"},
         {{"DIR", "DIR", "The folder, with its manifest."}},
         1,
         {"image", "store_id", "folder", "held_store_id", "files", "differing", "sectors_needed",
          "sectors_free", "commits", "committed"},
         ends_with({mount_refused, commit_unknown}),
         {{"any-id",
           "Take files exported from a store with any store id; the store itself is mounted with "
           "--store-id."}}},
        {"dump",
         "Save the store's region of XRAM into FILE, a new image that every image command "
         "opens.",
         Access::copy,
         nullptr,
         {"store-id", "force", "live", "json"},
         {{"FILE", "FILE", "The image file to make."}},
         1,
         {"image", "store_id", "output", "bytes", "transfers", "mount_result", "held_store_id"},
         ends_with(),
         {{"force",
           "Replace FILE when it exists, or write the dump into FILE when it is a character "
           "device."},
          {"live",
           "Dump the store although a running process has it mounted: the dump is that process's "
           "last commit, which can fall between two commits of one of its updates."}}},
        {"restore",
         "Write the store of a saved image FILE back, so that a power cut at any byte leaves the "
         "store as it was or one that refuses to mount.",
         Access::change,
         nullptr,
         {"store-id", "any-id", "force", "durable", "json"},
         {{"FILE", "FILE", "The saved image, as dump makes it."}},
         1,
         {"image", "store_id", "input", "held_store_id", "transfers", "replaced", "mounts"},
         ends_with({mount_refused}),
         {{"force", "Restore onto a target whose store region holds data, replacing it."},
          {"any-id", "Restore the store with the store id that it holds, not --store-id."}}},
        {"recover",
         "When the current directory does not mount, show what the other bank holds (the commit "
         "before the last, a failed commit's, or the store from before a format) with the "
         "SHA-256 of its files; with --apply make the bank word name it.",
         Access::look,
         "apply",
         {"store-id", "apply", "durable", "json"},
         {},
         0,
         {"image", "store_id", "current_bank", "current_result", "reason", "possible", "other_bank",
          "files", "applied"},
         ends_with({mount_refused})},
        {"demo",
         "The store's story, a power cut included, on a temporary image.",
         std::nullopt,
         nullptr,
         {"store-id", "json"},
         {},
         0,
         {"image", "store_id", "steps", "survived"},
         ends_with()},
        {"verify",
         "Cut the power at every byte of every write of random workloads, and fail every device "
         "call: each time the store must mount with exactly its last commit. In memory; no "
         "image.",
         std::nullopt,
         nullptr,
         {"seed", "ops", "long", "cuts", "json"},
         {},
         0,
         {"seed", "workloads", "operations", "cuts", "cut_points", "second_cuts", "logged_writes",
          "fault_points", "losses", "reports"},
         ends_with(),
         {{"cuts", "The cut strategies to apply (default all), listed below."}}},
        {"crashtest",
         "Run SCENARIO with a power cut at each chosen point, each on its own copy of the image, "
         "then the check on what the board holds after power returns; name every cut after "
         "which the check fails.",
         std::nullopt,
         nullptr,
         {"image", "store-id", "check", "points", "tears", "limit", "seed", "jobs", "timeout",
          "keep", "only", "json"},
         {{"SCENARIO", "-- SCENARIO", "The scenario program, after '--'."},
          {"ARGS", "[ARGS...]", "Its arguments."}},
         1,
         {"image", "scenario", "check", "points", "jobs", "writes", "commits", "cut_points",
          "sampled", "seed", "failed", "failures"},
         ends_with(),
         {{"seed", "The seed of the sample that --points all takes (default 1)."},
          {"store-id", "The store id of the default check's mount (default 0)."}}},
    };
    return table;
}

// The result points into the static table, so it stays valid and must not be deleted. Null means
// that no command has this name, which the caller has to test.
const CommandInfo* find_command(const QString& name)
{
    for (const CommandInfo& command : command_table()) {
        // The whole name must match, with its case: neither "LS" nor the shortened "res" finds a
        // command.
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

// Whether the last argument may repeat is read from its written syntax, so the text in the table
// is more than help. "[ARGS...]" of crashtest counts as open-ended; "[FILE]" of get is optional
// but not open-ended. Rewording a syntax can change the answer.
bool open_ended(const std::vector<ArgumentInfo>& arguments)
{
    // The empty test comes first because back() on an empty vector is undefined, and commands such
    // as ls take no arguments. Looking at the last one is enough, since nothing could follow an
    // argument that takes all the rest.
    return !arguments.empty() && QString(arguments.back().syntax).endsWith("...]");
}

QStringList options_of(const CommandInfo& command)
{
    // Commands with an access value get the two target options in front of their own. demo and
    // verify have none and open no target; crashtest has none either and lists image itself, so it
    // is not offered device. The parentheses matter: + binds tighter than ?:, and without them a
    // command with a target would lose its own options.
    return (command.access ? QStringList{"image", "device"} : QStringList()) + command.options;
}

}  // namespace sramctl
