// What a command works on: XRAM that holds the store, reached only through the library, its
// device object and its store functions. Either an image file through the simulated QuorApi,
// which sramctl loads by its path, or the board's own XRAM through the board's QuorApi, which the
// device object finds by its bare name, as it does in an application.
#ifndef TOOLS_SRAMCTL_TARGET_H
#define TOOLS_SRAMCTL_TARGET_H

#include <QString>

#include <cstdint>
#include <memory>

namespace sramctl {

enum class Access {
    read,    // looks only: opened read-only, nothing created, no in-use lock
    change,  // writes to a store that exists: waits briefly for the in-use lock
    create,  // format: may make the image, and writes whatever it held before
};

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
    // Makes the target ready for one command and keeps it for this process until the command
    // ends, so that no other process's transfers interleave with the command's. With `force`, a
    // changing command goes ahead although another process keeps the target in use. Throws
    // Failure.
    virtual void open(Access access, bool force) = 0;
    // The device's own words for its last failing answer; empty when it cannot tell.
    virtual QString device_cause() const = 0;
    // After a commit that failed: true when the device may hold either the new directory or the
    // last committed one, because the bank word write failed and could not be read back.
    virtual bool commit_outcome_unknown() const = 0;
    // Whether writing the host file `path` ("-": standard output) would write the target.
    virtual bool stored_in(const QString& path) const = 0;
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
