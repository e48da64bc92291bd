// The commands, and what each is given. Each fills an Outcome and throws Failure when it cannot
// go on; the dispatcher (main.cpp) has checked the command line against the command's own options
// and arguments.
#ifndef TOOLS_SRAMCTL_COMMANDS_H
#define TOOLS_SRAMCTL_COMMANDS_H

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "sramapp/directory.h"
#include "tools/sramctl/outcome.h"
#include "tools/sramctl/target.h"

namespace sramctl {

struct Invocation {
    QString command;                 // the command's name
    QStringList arguments;           // the command's own, after its name
    std::unique_ptr<Target> target;  // the image or the device; null for demo and verify
    Access access = Access::look;    // what the command does to the target's store, this time
    std::uint32_t store_id = 0;
    bool any_id = false;  // --any-id: the store id that the saved store or folder holds
    std::uint32_t slot_limit = sramapp::slot_count;
    bool force = false;
    bool live = false;  // --live: dump or export beside a process that has the store mounted
    bool json = false;
    bool in_steps = false;  // --in-steps
    bool apply = false;     // recover --apply
    bool rehash = false;    // import --rehash: edited files taken as they are
    std::uint32_t seed = 1;
    std::uint32_t operations = 40;
    bool long_run = false;
    std::uint32_t cuts = 0;  // verify's cut strategies, a mask of verify::CutStrategy
    // crashtest: the scenario and its arguments are `arguments`
    QString crash_check;               // --check: the check's command line; empty: the store's own
    QString crash_points = "writes";   // --points
    bool crash_tears = false;          // --tears
    std::uint32_t crash_limit = 2000;  // --limit
    std::uint32_t crash_jobs = 0;      // --jobs; without it the machine's cores
    bool crash_jobs_given = false;
    std::uint32_t crash_timeout = 10;  // --timeout, seconds for each run of scenario and check
    QString crash_keep;                // --keep
    QString crash_only;                // --only
};

using CommandFunction = void (*)(const Invocation&, Outcome&);

// store_commands.cpp: the store as a whole
void command_format(const Invocation& invocation, Outcome& outcome);
void command_ls(const Invocation& invocation, Outcome& outcome);
void command_check(const Invocation& invocation, Outcome& outcome);
void command_map(const Invocation& invocation, Outcome& outcome);
// file_commands.cpp: one file
void command_put(const Invocation& invocation, Outcome& outcome);
void command_get(const Invocation& invocation, Outcome& outcome);
void command_rm(const Invocation& invocation, Outcome& outcome);
// verify_command.cpp
void command_verify(const Invocation& invocation, Outcome& outcome);
// crashtest_command.cpp
void command_crashtest(const Invocation& invocation, Outcome& outcome);
// demo.cpp
void command_demo(const Invocation& invocation, Outcome& outcome);
// folder_commands.cpp: the files to and from a folder
void command_export(const Invocation& invocation, Outcome& outcome);
void command_import(const Invocation& invocation, Outcome& outcome);
// service_commands.cpp: the whole store
void command_dump(const Invocation& invocation, Outcome& outcome);
void command_restore(const Invocation& invocation, Outcome& outcome);
void command_recover(const Invocation& invocation, Outcome& outcome);

}  // namespace sramctl

#endif
