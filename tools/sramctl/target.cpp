// The two targets. The image target is the only part of the tool, besides the demo and the
// verifier, that speaks to the simulator.
#include "tools/sramctl/target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMutexLocker>

#include <chrono>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include "platform/io/quorapi.h"
#include "platform/io/sram.h"
#include "platform/io/store_owners.h"
#include "sim/quorsim.h"
#include "tools/sramctl/host_files.h"
#include "tools/sramctl/outcome.h"
#include "tools/sramctl/progress.h"
#include "tools/sramctl/simulator_loader.h"

namespace sramctl {
namespace {

namespace Owners = Platform::IO::StoreOwners;

// Another sramctl command finishes within this; an application never does.
constexpr int turn_wait_ms = 30000;
// How long an owner may take to go: a sramctl that has just ended its command still marks the
// store for the moment its process takes to end.
constexpr int owner_wait_ms = 1000;
constexpr int poll_ms = 10;

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::chrono::steady_clock::time_point after_ms(int ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool past(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::steady_clock::now() >= deadline;
}

// "sramctl: waiting for WHO (up to 30 s)", once per wait and only on a terminal, unless `quiet`.
void say_waiting(const QString& who, bool quiet, bool* said)
{
    if (!*said && !quiet && standard_error_is_a_terminal()) {
        std::fprintf(stderr, "sramctl: waiting for %s (up to %d s)\n",
                     who.toLocal8Bit().constData(), turn_wait_ms / 1000);
        std::fflush(stderr);
    }
    *said = true;
}

// A system's words without the full stop they end with, to go inside a sentence.
QString inside_sentence(QString words)
{
    words = words.trimmed();
    while (words.endsWith('.'))
        words.chop(1);
    return words;
}

// Why QuorApi did not load: not found at all, or found and refused by the loader, which Qt's
// words (about the last of the names it tried) do not tell apart.
QString why_not_loaded(const QString& qt_words)
{
#if defined(_WIN32)
    const QString where = "; --device needs the board's QuorApi.dll where Windows finds it: in "
                          "sramctl's own folder, the system folders, the current folder or a "
                          "folder of PATH";
    wchar_t found[MAX_PATH] = {};
    if (SearchPathW(nullptr, L"QuorApi.dll", nullptr, MAX_PATH, found, nullptr) == 0)
        return "the board library QuorApi was not found: " + inside_sentence(qt_words) + where;
    return "the board library QuorApi (" +
           QDir::toNativeSeparators(QString::fromWCharArray(found)) +
           ") does not load: " + inside_sentence(qt_words);
#else
    const QString where = "; --device needs the board's libQuorApi.so where the system's loader "
                          "finds it: in a folder of LD_LIBRARY_PATH, or in /usr/lib or another "
                          "folder of the loader's cache (run ldconfig after installing it there)";
    // The folders where the loader looks for a library named without a folder: those of
    // LD_LIBRARY_PATH, then the system's. A QuorApi there that does not load by its path is
    // the one the loader refused; the loader's words for it say why.
    QStringList folders = qEnvironmentVariable("LD_LIBRARY_PATH").split(':', Qt::SkipEmptyParts);
    for (const char* system : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib"}) {
        folders << system;
        for (const QString& arch : QDir(system).entryList({"*-linux-gnu"}, QDir::Dirs))
            folders << QDir(system).filePath(arch);
    }
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath("libQuorApi.so");
        if (!QFileInfo::exists(candidate))
            continue;
        void* handle = ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return "the board library QuorApi (" + candidate +
                   ") does not load: " + inside_sentence(QString::fromLocal8Bit(::dlerror()));
        ::dlclose(handle);
    }
    return "the board library QuorApi was not found: " + inside_sentence(qt_words) + where;
#endif
}

}  // namespace

void Target::open(Access access, bool live, bool quiet)
{
    prepare(access);
    // A look goes on beside an owner at once; whatever would be refused waits a moment for the
    // owner to go, without keeping the store from it meanwhile: an application for the moment
    // an ending one takes, another sramctl for as long as a turn lasts.
    const bool may_refuse = access != Access::look && !(access == Access::copy && live);
    QString owner;
    OwnerSeen seen = OwnerSeen::none;
    bool said = false;
    const auto owner_deadline = after_ms(owner_wait_ms);
    const auto tool_deadline = after_ms(turn_wait_ms);
    for (;;) {
        take_turn(quiet);
        seen = other_owner(access, &owner);
        if (seen == OwnerSeen::none)
            return;
        if (!may_refuse || seen == OwnerSeen::unknown ||
            past(seen == OwnerSeen::owner ? owner_deadline : tool_deadline))
            break;
        release();
        if (seen == OwnerSeen::finishing_tool)
            say_waiting(owner + ", another sramctl that has done its work on the store on " +
                            name() + " and not yet ended",
                        quiet, &said);
        sleep_ms(poll_ms);
    }
    answer_owner(access, live, seen, owner);
}

void Target::answer_owner(Access access, bool live, OwnerSeen seen, const QString& owner)
{
    const bool changes = access == Access::change || access == Access::create;
    if (changes || (access == Access::copy && !live)) {
        release();
        const QString copy_hint = changes ? QString() : "; give --live to copy it all the same";
        switch (seen) {
        case OwnerSeen::unknown:
            throw failed("cannot tell whether another process has the store on " + name() +
                         " mounted: " + inside_sentence(owner) +
                         (changes ? "; sramctl changes a store only when it can tell that no "
                                    "running application owns it"
                                  : QString()) +
                         copy_hint);
        case OwnerSeen::finishing_tool:
            throw failed(owner + ", another sramctl, has done its work on the store on " + name() +
                         " but has not ended for " + QString::number(turn_wait_ms / 1000) +
                         " s (its output may be going to a program that does not read it); "
                         "try again once it has ended" +
                         copy_hint);
        case OwnerSeen::owner:
            if (changes)
                throw failed(
                    owner + " has the store on " + name() +
                    " mounted: sramctl never changes a store that a running application owns, "
                    "since the application's next commit would write a map that knows nothing "
                    "of the change, and later writes could land in its committed files. Stop "
                    "that process first");
            throw failed(owner + " has the store on " + name() +
                         " mounted, so a copy is the store as of its last commit, which can fall "
                         "between two commits of one of its updates; give --live to copy it all "
                         "the same");
        case OwnerSeen::none:
            return;
        }
    }
    switch (seen) {
    case OwnerSeen::owner:
        std::fprintf(stderr,
                     "sramctl: %s has the store mounted; reading it beside that process, as of "
                     "its last commit\n",
                     owner.toLocal8Bit().constData());
        break;
    case OwnerSeen::unknown:
        std::fprintf(stderr,
                     "sramctl: cannot tell whether another process has the store mounted (%s); "
                     "reading it as of its last commit\n",
                     inside_sentence(owner).toLocal8Bit().constData());
        break;
    case OwnerSeen::finishing_tool:
    case OwnerSeen::none:
        return;  // a sramctl that has done its device work commits nothing more
    }
    std::fflush(stderr);
}

void Target::release()
{
    if (turn_)
        end_turn();
    turn_ = false;
}

void Target::take_turn(bool quiet)
{
    QString holder;
    bool said = false;
    for (const auto deadline = after_ms(turn_wait_ms); !try_turn(&holder);) {
        if (past(deadline))
            throw failed(holder + " works on the store on " + name() + " and kept it for " +
                         QString::number(turn_wait_ms / 1000) +
                         " s; sramctl commands take turns, so try again once it has ended");
        say_waiting(holder + ", which works on the store on " + name(), quiet, &said);
        sleep_ms(poll_ms);
    }
    turn_ = true;
}

namespace {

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
    QString device_cause() const override { return QString::fromLocal8Bit(quorsim_last_cause()); }

    bool is_image_file(const QString& path) const override
    {
        return path == "-" ? standard_output_is(path_) : same_file(path, path_);
    }

protected:
    void prepare(Access access) override
    {
        load_simulator();
        std::uint32_t flags = durable_ ? QUORSIM_IMAGE_DURABLE : 0;
        if (access == Access::look || access == Access::copy)
            flags |= QUORSIM_IMAGE_READ_ONLY;
        if (access != Access::create)
            flags |= QUORSIM_IMAGE_MUST_EXIST;
        if (quorsim_use_image(QFile::encodeName(path_).constData(), flags) != 0)
            throw failed(last_error());
        opened_ = true;
        changes_ = access == Access::change || access == Access::create;
    }

    // The turn is the image's transfer lock, held across the command's transfers.
    bool try_turn(QString* holder) override
    {
        if (quorsim_hold_image(0) == 0)
            return true;
        *holder = named_after(" is held by ");
        return false;
    }

    void end_turn() override { quorsim_release_image(); }

    // The owner is the process that keeps the image in use, which the simulator tells. A change
    // takes the in-use lock itself, so that the store is this process's until it ends.
    OwnerSeen other_owner(Access, QString* owner) override
    {
        if (quorsim_image_in_use() != 0) {
            *owner = in_use_by();
            return OwnerSeen::owner;
        }
        if (!changes_ || quorsim_claim_image(0, 0) == 0)
            return OwnerSeen::none;
        if (quorsim_image_in_use() != 0) {
            *owner = in_use_by();
            return OwnerSeen::owner;
        }
        throw failed(last_error());
    }

private:
    static QString last_error() { return QString::fromLocal8Bit(quorsim_last_error()); }

    // The process that the simulator's last error names after `by`, as in "PATH is in use by
    // process 123 (name)".
    static QString named_after(const QString& by)
    {
        const QString words = last_error();
        const int at = words.lastIndexOf(by);
        return at < 0 ? QString("another process") : words.mid(at + by.size());
    }
    static QString in_use_by() { return named_after(" is in use by "); }

    QString path_;
    bool durable_;
    bool existed_;
    bool opened_ = false;
    bool changes_ = false;
};

// The board's XRAM. Its owners and the turn of the service tools are the marks that the
// library's device layer keeps (platform/io/store_owners.h), for the XRAM that the board's
// QuorApi reaches. This process's own mount marks it as an owner until it ends, a moment after it
// gives the turn back; another command sees it then as a sramctl that has done its work.
class DeviceTarget final : public Target {
public:
    QString name() const override { return "the device"; }
    bool is_device() const override { return true; }
    bool exists() const override { return true; }
    QString device_cause() const override { return QString(); }
    bool is_image_file(const QString&) const override { return false; }

protected:
    void prepare(Access) override
    {
        namespace Quor = Platform::IO::Quor;
        QLibrary board(Quor::library_name);
        if (!board.load())
            throw failed(why_not_loaded(board.errorString()));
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
        xram_ = Owners::Xram::reached_by(
            reinterpret_cast<const void*>(board.resolve(Quor::xram_name_name)));
    }

    bool try_turn(QString* holder) override
    {
        std::string error;
        switch (Owners::try_take_service(xram_, &error)) {
        case Owners::Taken::yes:
            return true;
        case Owners::Taken::busy: {
            Owners::Process process;
            std::string unknown;
            *holder = Owners::service_elsewhere(xram_, &process, &unknown) == Owners::Seen::found
                          ? QString::fromStdString(Owners::describe(process))
                          : QString("another process");
            return false;
        }
        case Owners::Taken::failed:
            break;
        }
        throw failed(QString::fromStdString(error) +
                     "; without it sramctl cannot keep other processes off the store");
    }

    void end_turn() override { Owners::release_service(); }

    OwnerSeen other_owner(Access, QString* owner) override
    {
        Owners::Process process;
        std::string error;
        switch (Owners::other_owner(xram_, &process, &error)) {
        case Owners::Seen::none:
            return OwnerSeen::none;
        case Owners::Seen::found:
            *owner = QString::fromStdString(Owners::describe(process));
            return Owners::is_service_tool(process) ? OwnerSeen::finishing_tool : OwnerSeen::owner;
        case Owners::Seen::unknown:
            break;
        }
        *owner = QString::fromStdString(error);
        return OwnerSeen::unknown;
    }

private:
    Owners::Xram xram_{};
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
