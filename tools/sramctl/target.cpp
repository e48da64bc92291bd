// The two targets. The image target is the only part of the tool, besides the demo and the
// verifier, that speaks to the simulator.
#include "tools/sramctl/target.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMutexLocker>

#include <cstdio>

#include "platform/io/quorapi.h"
#include "platform/io/sram.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "tools/sramctl/host_files.h"
#include "tools/sramctl/outcome.h"
#include "tools/sramctl/simulator.h"

namespace sramctl {
namespace {

// Another sramctl command on the image finishes within this; an application never does.
constexpr std::uint32_t turn_wait_ms = 30000;
// How long a changing command waits for a process that keeps the image in use.
constexpr std::uint32_t in_use_wait_ms = 1000;

Failure failed(const QString& message)
{
    return Failure{exit_failed, message, QJsonValue::Null, QJsonValue::Null};
}

class ImageTarget final : public Target {
public:
    ImageTarget(const QString& path, bool durable)
        : path_(path)
        , durable_(durable)
        , existed_(QFileInfo::exists(path))
    {
    }
    // Letting go of the image closes it, which releases both its locks at once: another
    // sramctl that gets the image next finds it no longer in use.
    ~ImageTarget() override
    {
        if (opened_)
            quorsim_use_image(nullptr, 0);
    }

    QString name() const override { return path_; }
    bool is_device() const override { return false; }
    bool exists() const override { return existed_; }

    void open(Access access, bool force) override
    {
        load_simulator();
        std::uint32_t flags = durable_ ? QUORSIM_IMAGE_DURABLE : 0;
        if (access == Access::read)
            flags |= QUORSIM_IMAGE_READ_ONLY;
        if (access != Access::create)
            flags |= QUORSIM_IMAGE_MUST_EXIST;
        if (quorsim_use_image(QFile::encodeName(path_).constData(), flags) != 0)
            throw failed(QString::fromLocal8Bit(quorsim_last_error()));
        opened_ = true;
        if (quorsim_hold_image(turn_wait_ms) != 0)
            throw failed(QString::fromLocal8Bit(quorsim_last_error()) + " and kept it for " +
                         QString::number(turn_wait_ms / 1000) + " s");
        if (access == Access::read)
            return;
        const int claimed = quorsim_claim_image(in_use_wait_ms, force ? 1 : 0);
        const QString holder = QString::fromLocal8Bit(quorsim_last_error());
        if (claimed < 0)
            throw failed(holder +
                         ", which keeps the store on it: only one process may have the store "
                         "mounted on an image (--force goes ahead all the same)");
        if (claimed > 0)
            std::fprintf(stderr, "sramctl: going ahead with --force although %s\n",
                         holder.toLocal8Bit().constData());
    }

    QString device_cause() const override { return QString::fromLocal8Bit(quorsim_last_cause()); }

    bool commit_outcome_unknown() const override
    {
        // The commit point is the bank word write, the commit's last write. When it failed, the
        // store read the word back, and only a read that failed too leaves the outcome open: a
        // failed write of the simulator stores the whole word or none of it, and a power cut
        // inside it fails the read back as well.
        QuorSimCall write{};
        QuorSimCall read{};
        quorsim_last_call(QUORSIM_WRITE, &write);
        quorsim_last_call(QUORSIM_READ, &read);
        const auto is_bank_word = [](const QuorSimCall& call) {
            return call.address == static_cast<std::int32_t>(sramapp::bank_word_offset) &&
                   call.length == static_cast<std::int32_t>(sizeof(std::uint32_t));
        };
        if (!is_bank_word(write) || write.result == 0)
            return false;  // it failed before the commit point: nothing was committed
        return !is_bank_word(read) || read.result != 0;
    }

    bool stored_in(const QString& path) const override
    {
        return path == "-" ? standard_output_is(path_) : same_file(path, path_);
    }

private:
    QString path_;
    bool durable_;
    bool existed_;
    bool opened_ = false;
};

// The board's XRAM. Nothing keeps another process off it but the board library itself: an
// application on the board that has the store mounted must be stopped before a changing command.
class DeviceTarget final : public Target {
public:
    QString name() const override { return "the device"; }
    bool is_device() const override { return true; }
    bool exists() const override { return true; }

    void open(Access, bool) override
    {
        namespace Quor = Platform::IO::Quor;
        QLibrary board(Quor::library_name);
        if (!board.load())
            throw failed("the board library QuorApi was not found: " + board.errorString() +
                         "; --device needs the board's QuorApi where the system's loader finds "
                         "it, beside sramctl or on the library search path");
        for (const char* entry : {Quor::init_xram_name, Quor::read_xram_name, Quor::write_xram_name,
                                  Quor::uninit_xram_name}) {
            if (board.resolve(entry) == nullptr)
                throw failed("the board library QuorApi (" + board.fileName() +
                             ") lacks the entry point " + entry + ", so it cannot reach XRAM");
        }
        if (board.resolve("quorsim_use_image") != nullptr)
            throw failed("the QuorApi that the loader finds (" + board.fileName() +
                         ") is the simulated one, not a board's library: --device works only "
                         "on a board; on a PC use --image");
    }

    QString device_cause() const override { return QString(); }
    // The board cannot tell which of the commit's writes failed: the outcome stays open.
    bool commit_outcome_unknown() const override { return true; }
    bool stored_in(const QString&) const override { return false; }
};

}  // namespace

std::unique_ptr<Target> image_target(const QString& path, bool durable)
{
    return std::make_unique<ImageTarget>(path, durable);
}

std::unique_ptr<Target> device_target()
{
    return std::make_unique<DeviceTarget>();
}

bool read_xram(std::uint32_t offset, void* buffer, std::uint32_t length)
{
    QMutexLocker lock(&exclusive_sram_access);
    return sram.Read(static_cast<unsigned char*>(buffer), static_cast<int>(length),
                     static_cast<int>(offset)) == 0;
}

}  // namespace sramctl
