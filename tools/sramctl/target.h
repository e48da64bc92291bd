// What a command works on: XRAM that holds the store, reached only through the library, its
// device object and its store functions. Either an image file through the simulated QuorApi,
// which sramctl loads by its path, or the board's own XRAM through the board's QuorApi, which the
// device object finds by its bare name, as it does in an application.
#ifndef TOOLS_SRAMCTL_TARGET_H
#define TOOLS_SRAMCTL_TARGET_H

#include <QString>

#include <cstdint>
#include <memory>

#include "tools/sramctl/command_table.h"

namespace sramctl {

class Target {
public:
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    virtual ~Target() = default;

    // The target as messages name it: the image's path, or "the device".
    virtual QString name() const = 0;
    // True for the board's own XRAM.
    virtual bool is_device() const = 0;
    // Whether it exists before the command (an image file that does not, format creates).
    virtual bool exists() const = 0;
    // Makes the target ready for one command and keeps it for this process until release() or
    // the end of the command, by one rule on the device and on an image. First this process's turn
    // among the service tools: another sramctl's command is waited for, up to 30 s, which `quiet`
    // (--json) keeps from saying on a terminal. Only then the owner, another process that has the
    // store mounted: a command that changes the store is refused before any device call, and
    // nothing goes past that; a look goes on beside the owner and says so on standard error, and so
    // does a copy when `live` (--live) allows it. Throws Failure.
    void open(Access access, bool live, bool quiet);
    // Gives the turn back once the command's device work is done, before it writes host files
    // or its outcome, so that a slow reader of its output keeps no application waiting. An
    // image that a change claimed stays claimed until the command ends.
    void release();
    // The device's own words for its last failing answer; empty when it cannot tell.
    virtual QString device_cause() const = 0;
    // Whether the host file `path` ("-": standard output) is the image that is the target, so that
    // writing it would write the store.
    virtual bool is_image_file(const QString& path) const = 0;

protected:
    // Loads and checks what the target needs for `access`, before anything else. Throws Failure.
    virtual void prepare(Access access) = 0;
    // Takes this process's turn now if no other process has it: true. False, with the process
    // that has it in *holder, when another one has. Throws Failure when it cannot be taken here.
    virtual bool try_turn(QString* holder) = 0;
    // Gives the turn back.
    virtual void end_turn() = 0;
    enum class OwnerSeen {
        none,
        owner,           // another process has the store mounted: *owner names it
        finishing_tool,  // a sramctl that has done its device work and not yet ended: named
        unknown,         // it cannot be told: *owner says why
    };
    // Another process that has the store mounted. For a change, also keeps the store for this
    // process from now on. Throws Failure.
    virtual OwnerSeen other_owner(Access access, QString* owner) = 0;

private:
    // Waits up to 30 s for this process's turn, saying so on a terminal unless `quiet`.
    void take_turn(bool quiet);
    // Refuses what open() found beside the store, or says it on standard error and goes on.
    void answer_owner(Access access, bool live, OwnerSeen seen, const QString& owner);

    bool turn_ = false;
};

// An image file that holds XRAM, through the simulator; `durable` flushes every write to disk.
std::unique_ptr<Target> image_target(const QString& path, bool durable);

// The board's XRAM, through the QuorApi that the system's loader finds by its bare name. open()
// refuses, before any device call, a QuorApi that is not found ("the board library QuorApi was
// not found"), one that lacks one of the four entry points, and the simulator.
std::unique_ptr<Target> device_target();

// Reads XRAM through the library's device object, as the store does. False when it fails.
bool read_xram(std::uint32_t offset, void* buffer, std::uint32_t length);

}  // namespace sramctl

#endif
