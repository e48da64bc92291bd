// The commands. Each fills an Outcome and throws Failure when it cannot go on; the dispatcher
// (main.cpp) has checked the command line against the command's own options and arguments.
#ifndef TOOLS_SRAMCTL_COMMANDS_H
#define TOOLS_SRAMCTL_COMMANDS_H

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "tools/sramctl/outcome.h"
#include "tools/sramctl/target.h"

namespace sramctl {

struct Invocation {
    QStringList arguments;           // the command's own, after its name
    std::unique_ptr<Target> target;  // what --image names; null for demo and verify
    std::uint32_t store_id = 0;
    std::uint32_t slot_limit = 500;
    bool force = false;
    bool json = false;
    std::uint32_t seed = 1;
    std::uint32_t operations = 40;
    bool long_run = false;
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

// A file index: decimal, 0 to 15. Throws a usage error.
std::uint32_t parse_index(const QString& text);
// A decimal number without sign, at most `max`. Throws a usage error naming `what`.
std::uint32_t parse_number(const QString& text, const QString& what, std::uint64_t max);

}  // namespace sramctl

#endif
