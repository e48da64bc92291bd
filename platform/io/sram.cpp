// The device object, the device lock and the binding to QuorApi.
//
// The three objects below are defined in this one unit so that static construction builds them
// in the order the library promises: sram, then exclusive_sram_access, then xram_library.
// Static destruction runs in reverse; none of the destructors unloads QuorApi, calls an entry
// point or closes XRAM access.
#include "platform/io/sram.h"

#include <QLibrary>
#include <QString>

#include "platform/io/pause.h"
#include "platform/io/quorapi.h"
#include "platform/io/store_claim.h"
#include "platform/io/store_owners.h"

namespace {

namespace Quor = Platform::IO::Quor;

// Result of a transfer when QuorApi cannot be loaded or lacks an entry point.
constexpr int binding_missing = 1;
// Attempts to open a busy device after the first one, each followed by a 1 ms pause.
constexpr int busy_open_retries = 2000;
// Result of a claim when this process cannot be marked as an owner, or another process's
// service command kept the store all along.
constexpr int store_not_claimed = 1;

// The binding, shared by every instance of Platform::IO::Sram. Constant-initialised, so it is
// null before any constructor runs.
Quor::InitXramFn quor_init_xram = nullptr;
Quor::ReadXramFn quor_read_xram = nullptr;
Quor::WriteXramFn quor_write_xram = nullptr;
Quor::UninitXramFn quor_uninit_xram = nullptr;
// The optional entry point that names the XRAM, looked up once per binding, apart from the four.
Quor::XramNameFn quor_xram_name = nullptr;
bool xram_name_looked_up = false;
// Filled in by every opening of XRAM access; never reset here.
Quor::XramHandle xram_handle = 0;
// Whether xram_library holds a load of its own, which keeps QuorApi mapped whatever other
// QLibrary objects of the process do.
bool library_held = false;

void clear_entry_points()
{
    quor_init_xram = nullptr;
    quor_read_xram = nullptr;
    quor_write_xram = nullptr;
    quor_uninit_xram = nullptr;
    quor_xram_name = nullptr;
    xram_name_looked_up = false;
}

}  // namespace

Platform::IO::Sram sram;
QMutex exclusive_sram_access(QMutex::Recursive);

namespace {

QLibrary xram_library(QString::fromLatin1(Quor::library_name));

template <typename Fn>
Fn resolve_entry_point(const char* name)
{
    return reinterpret_cast<Fn>(xram_library.resolve(name));
}

bool entry_points_set()
{
    return quor_init_xram && quor_read_xram && quor_write_xram && quor_uninit_xram;
}

// Loads QuorApi and looks up its entry points, unless that is done. False when the library or
// an entry point is missing.
bool bind_xram_library()
{
    if (!xram_library.isLoaded()) {
        xram_library.load();
        if (!xram_library.isLoaded()) {
            // QLibrary remembers a failed attempt and answers every later load() from that
            // memory. Forgetting it lets the next transfer really try again, as a library
            // installed meanwhile must be found; nothing is loaded, so nothing is unloaded.
            xram_library.unload();
            return false;
        }
        library_held = true;
    }
    if (!entry_points_set()) {
        // All four are looked up anew, and tested only once all four lookups are done.
        quor_init_xram = resolve_entry_point<Quor::InitXramFn>(Quor::init_xram_name);
        quor_uninit_xram = resolve_entry_point<Quor::UninitXramFn>(Quor::uninit_xram_name);
        quor_read_xram = resolve_entry_point<Quor::ReadXramFn>(Quor::read_xram_name);
        quor_write_xram = resolve_entry_point<Quor::WriteXramFn>(Quor::write_xram_name);
        if (!entry_points_set()) {
            xram_library.unload();
            library_held = false;
            clear_entry_points();
            return false;
        }
    }
    if (!library_held) {
        // Qt keeps one loaded-library record for all QLibrary objects of a name, so isLoaded
        // also answers true when the application loaded QuorApi through a QLibrary of its own.
        // Without a load of xram_library's own, the application's unload would unmap QuorApi
        // under the entry points. Taken once, at the first bind that succeeds, and kept for the
        // life of the process; when QuorApi is loaded already this only counts a reference.
        xram_library.load();
        library_held = true;
    }
    return true;
}

// Binds QuorApi if need be and opens XRAM access into *handle. Returns 0 when access is open,
// binding_missing when the library or an entry point is missing, otherwise the last answer of
// QuorInitXRAM.
int open_xram(Quor::XramHandle* handle)
{
    bool bound = false;
    try {
        bound = bind_xram_library();
    } catch (...) {
        // Loading can only fail for want of memory here; the device object throws nothing.
    }
    if (!bound)
        return binding_missing;

    int result = quor_init_xram(handle, Quor::open_mode);
    // No pause before the first retry; every retry, a successful one too, is followed by one.
    for (int retries = 0; result == Quor::result_busy && retries < busy_open_retries; ++retries) {
        result = quor_init_xram(handle, Quor::open_mode);
        Platform::IO::pause_one_millisecond();
    }
    return result;
}

// One bracket of open, transfer, close. The transfer's failure wins over the close's; the
// close is made whatever the transfer returned, but not when opening failed. The entry point is
// passed by address because open_xram may be the one that sets it.
template <typename TransferFn, typename Buffer>
int transfer(const TransferFn* entry_point, Buffer data, int length, int address)
{
    const int opened = open_xram(&xram_handle);
    if (opened != Quor::result_ok)
        return opened;
    const int transferred = (*entry_point)(xram_handle, address, data, length);
    const int closed = quor_uninit_xram(xram_handle);
    return transferred != Quor::result_ok ? transferred : closed;
}

}  // namespace

namespace Platform {
namespace IO {

int claim_store(bool mounted) noexcept
{
    bool bound = false;
    try {
        bound = bind_xram_library();
        if (bound && !xram_name_looked_up) {
            quor_xram_name = resolve_entry_point<Quor::XramNameFn>(Quor::xram_name_name);
            xram_name_looked_up = true;
        }
    } catch (...) {
        // Loading can only fail for want of memory here.
    }
    if (!bound)
        return binding_missing;
    namespace Owners = StoreOwners;
    const Owners::Xram xram =
        Owners::Xram::reached_by(reinterpret_cast<const void*>(quor_xram_name));
    std::string error;
    // A lock that keeps the mark off, another application and a service at work are waited for
    // as a busy device is: up to busy_open_retries pauses of 1 ms each, with no device call
    // meanwhile.
    const auto waited_for = [](auto mark) {
        Owners::Marked marked = mark();
        for (int retries = 0; marked == Owners::Marked::held && retries < busy_open_retries;
             ++retries) {
            pause_one_millisecond();
            marked = mark();
        }
        return marked;
    };
    bool held_before = false;
    if (waited_for([&] { return Owners::mark_owner(xram, &error, &held_before); }) !=
        Owners::Marked::yes)
        return store_not_claimed;
    if (mounted && held_before)
        return 0;
    // So is another application that owns the XRAM: the mark that says which process is the
    // application is made only while no other live process has it.
    if (waited_for([&] { return Owners::mark_application(xram, &error); }) != Owners::Marked::yes)
        return store_not_claimed;
    Owners::Process holder;
    for (int retries = 0;; ++retries) {
        if (Owners::service_elsewhere(xram, &holder, &error) == Owners::Seen::none)
            return 0;
        if (retries == busy_open_retries)
            return store_not_claimed;
        pause_one_millisecond();
    }
}

Sram::Sram()
{
    clear_entry_points();
}

Sram::Sram(const Sram&) {}

Sram::~Sram() = default;

Sram& Sram::operator=(const Sram&)
{
    return *this;
}

int Sram::Init()
{
    return 0;
}

int Sram::Read(unsigned char* data, int length, int address)
{
    return transfer(&quor_read_xram, data, length, address);
}

int Sram::Write(const unsigned char* data, int length, int address)
{
    return transfer(&quor_write_xram, data, length, address);
}

int Sram::Uninit()
{
    return 0;
}

}  // namespace IO
}  // namespace Platform
