// 64-bit file offsets in 32-bit builds too: the locks sit far past any image's bytes.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#  define _FILE_OFFSET_BITS 64
#endif

#include "sim/image_file.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <cerrno>
#  include <cstdio>
#  include <cstdlib>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include "platform/io/program_name.h"
#endif

namespace quorsim {
namespace {

// The folder part of `path`, "." when it has none.
std::string folder_of(const std::string& path)
{
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos)
        return ".";
    // A slash in first place is itself the folder: "/image" gives "/", while "data/image" gives
    // "data".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

#if defined(_WIN32)

namespace {

// A file position whose low half is 0, so an `offset_high` of 1 means byte 4294967296.
OVERLAPPED at(DWORD offset_high)
{
    OVERLAPPED position{};
    position.OffsetHigh = offset_high;
    return position;
}

// The transfer lock covers the first 4 GiB, every byte an image can hold; the in-use lock is
// one byte right after them, so that neither lock ever keeps a reader from the bytes.
constexpr DWORD in_use_offset_high = 1;

// Tells an image that is merely not there yet, which can be created, from a path whose folder is
// missing.
bool folder_exists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(folder_of(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

ImageFile::~ImageFile()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

std::string ImageFile::error_text(const char* what, const std::string& path, unsigned long code)
{
    char text[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    // The system's messages end in a full stop and a line break, which would break up a sentence
    // that quotes them.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    // A code without a system message still gives something to look up.
    if (reason.empty())
        reason = "error " + std::to_string(code);
    return std::string(what) + " " + path + ": " + reason;
}

ImageFile::Opened ImageFile::open(const std::string& path, Access access, std::string* error)
{
    path_ = path;
    // Asked before opening, so that a directory gets a reason of its own and not the plain refusal
    // CreateFileA gives for one.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *error = "cannot open " + path + ": it is a directory";
        return Opened::failed;
    }
    const DWORD rights = GENERIC_READ | (access == Access::read_write ? GENERIC_WRITE : 0);
    // Sharing everything lets other processes open, rename or delete the image meanwhile; keeping
    // them apart is left to the locks.
    HANDLE file =
        CreateFileA(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Taken at once, as folder_exists makes system calls that may replace the last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND && folder_exists(path))
            return Opened::missing;
        *error = error_text("cannot open", path_, code);
        return Opened::failed;
    }
    // Device names such as NUL open like files but have no size or byte ranges to lock.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        *error = "cannot open " + path + ": it is not a regular file";
        return Opened::failed;
    }
    handle_ = file;
    return Opened::ok;
}

bool ImageFile::create(const std::string& path, std::uint64_t size, std::string* error)
{
    path_ = path;
    // The image appears whole or not at all: made under a temporary name, then moved into
    // place without replacing, which fails when another process created the image meanwhile.
    const std::string temporary = path + ".quorsim-" + std::to_string(GetCurrentProcessId());
    // Not shared while it is being made. CREATE_ALWAYS overwrites a temporary file left by an
    // earlier process with the same id.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = error_text("cannot create", path_, GetLastError());
        return false;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    // Read before CloseHandle, which may replace the last error.
    DWORD code = sized ? 0 : GetLastError();
    CloseHandle(file);
    const bool moved = sized && MoveFileExA(temporary.c_str(), path.c_str(), 0) != 0;
    if (sized && !moved)
        code = GetLastError();
    if (!moved)
        DeleteFileA(temporary.c_str());
    // Losing the race to another process is no failure: the image that process made is opened
    // below, whatever its size.
    if (!moved && code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
        *error = error_text("cannot create", path_, code);
        return false;
    }
    // The first handle was closed for the move, so the image is opened anew under its final name,
    // with sharing.
    return open(path, Access::read_write, error) == Opened::ok;
}

bool ImageFile::size(std::uint64_t* bytes, std::string* error) const
{
    LARGE_INTEGER current{};
    if (!GetFileSizeEx(handle_, &current)) {
        *error = error_text("cannot read the size of", path_, GetLastError());
        return false;
    }
    *bytes = static_cast<std::uint64_t>(current.QuadPart);
    return true;
}

bool ImageFile::read(std::uint64_t offset, unsigned char* buffer, std::uint32_t length,
                     std::string* error)
{
    // The position travels with the call, so no file pointer has to be set first. The offset is
    // split in halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (length == 0 || (ReadFile(handle_, buffer, length, &done, &position) && done == length))
        return true;
    *error = done != length ? "cannot read " + path_ + ": the file ended early"
                            : error_text("cannot read", path_, GetLastError());
    return false;
}

bool ImageFile::write(std::uint64_t offset, const unsigned char* buffer, std::uint32_t length,
                      bool durable, std::string* error)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // A write of no bytes skips WriteFile but still flushes when `durable` is set.
    if ((length != 0 &&
         !(WriteFile(handle_, buffer, length, &done, &position) && done == length)) ||
        (durable && !FlushFileBuffers(handle_))) {
        *error = error_text("cannot write", path_, GetLastError());
        return false;
    }
    return true;
}

bool ImageFile::try_lock()
{
    OVERLAPPED whole = at(0);
    // Fails at once when another handle has the lock, so any waiting is up to the caller. The
    // length is passed as a low and a high half.
    return LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, 0,
                      &whole) != 0;
}

void ImageFile::unlock()
{
    OVERLAPPED whole = at(0);
    // The range must be exactly the one that try_lock took, or the system refuses to unlock it.
    UnlockFileEx(handle_, 0, MAXDWORD, 0, &whole);
}

bool ImageFile::try_claim()
{
    OVERLAPPED byte = at(in_use_offset_high);
    // An exclusive lock also conflicts with one held through the same handle, so a second claim
    // must not ask again: it would be refused by the first.
    claimed_ = claimed_ || LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                      0, 1, 0, &byte) != 0;
    return claimed_;
}

void ImageFile::unclaim()
{
    OVERLAPPED byte = at(in_use_offset_high);
    if (claimed_)
        UnlockFileEx(handle_, 0, 1, 0, &byte);
    claimed_ = false;
}

bool ImageFile::in_use_elsewhere()
{
    // This object's own claim would make the probe below fail and look like another's.
    if (claimed_)
        return false;
    OVERLAPPED byte = at(in_use_offset_high);
    // Windows offers no query for a lock, so the probe takes it and gives it back. Any failure to
    // take it counts as in use.
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &byte))
        return true;
    UnlockFileEx(handle_, 0, 1, 0, &byte);
    return false;
}

std::string ImageFile::claimant() const
{
    return "";  // Windows does not say who holds a lock.
}

std::string ImageFile::locker() const
{
    // Empty for the same reason as claimant.
    return "";
}

std::string ImageFile::no_space_error(const std::string& path)
{
    // Words a full disk as the system would, without touching any file, for the fault that
    // simulates one.
    return error_text("cannot write", path, ERROR_DISK_FULL);
}

#else

namespace {

// Byte-range locks far past the bytes of any image: the in-use lock, an open file description
// lock that goes only with the file, and beside it a plain POSIX lock whose only job is to let
// other processes ask for the holder's process id; and one such lock for the holder of the
// transfer lock.
constexpr off_t in_use_byte = 0x7FFFFFF0;
// An open file description lock reports no process id, so the claimant also locks this byte with a
// POSIX lock, which does.
constexpr off_t holder_byte = in_use_byte + 1;
// flock cannot be asked who holds it either, hence a byte for the holder of the transfer lock. All
// three offsets fit in 31 bits, and so in the `long` that holder_named_by takes.
constexpr off_t locker_byte = in_use_byte + 2;

bool folder_exists(const std::string& path)
{
    struct stat status {};
    return ::stat(folder_of(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A descriptor of 3 or more for the same file: 0 to 2 belong to the standard streams, even
// while they are closed.
int off_standard_streams(int fd)
{
    // A failed open passes through with errno untouched, so callers can check the result of both
    // steps at once.
    if (fd < 0 || fd > 2)
        return fd;
    // The close-on-exec flag belongs to the descriptor and is not copied by a plain duplicate, so
    // it is asked for here.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int code = errno;
    ::close(fd);
    // close may change errno, and the caller reports the error of the duplication.
    errno = code;
    return moved;
}

bool set_lock(int fd, int command, short type, off_t byte)
{
    // Zeroed first, as the open file description commands require l_pid to be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, command, &lock) == 0;
}

}  // namespace

ImageFile::~ImageFile()
{
    // The locks go with the descriptor. POSIX locks are dropped as soon as the process closes any
    // descriptor of the same file, even one that did not take them.
    if (fd_ >= 0)
        ::close(fd_);
}

std::string ImageFile::error_text(const char* what, const std::string& path, unsigned long code)
{
    return std::string(what) + " " + path + ": " + std::strerror(static_cast<int>(code));
}

ImageFile::Opened ImageFile::open(const std::string& path, Access access, std::string* error)
{
    path_ = path;
    const int mode = access == Access::read_write ? O_RDWR : O_RDONLY;
    // Without blocking, so that a FIFO named as the image is refused below, not waited on.
    const int fd =
        off_standard_streams(::open(path.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0) {
        // Saved before folder_exists, whose stat may overwrite errno.
        const int code = errno;
        if (code == ENOENT && folder_exists(path))
            return Opened::missing;
        *error = error_text("cannot open", path_, static_cast<unsigned long>(code));
        return Opened::failed;
    }
    struct stat status {};
    // A directory gets this far only when opened for reading; opening one for writing has already
    // failed above.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = S_ISDIR(status.st_mode) ? error_text("cannot open", path_, EISDIR)
                                         : "cannot open " + path + ": it is not a regular file";
        ::close(fd);
        return Opened::failed;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    return Opened::ok;
}

bool ImageFile::create(const std::string& path, std::uint64_t size, std::string* error)
{
    path_ = path;
    // The image appears whole or not at all: made under a temporary name, then linked into
    // place, which fails when another process created the image meanwhile.
    std::string temporary = path + ".quorsim-XXXXXX";
    // mkostemp replaces the X's inside the string, which from then on holds the real name. The
    // file lies in the image's own folder because link cannot cross file systems.
    const int fd = off_standard_streams(::mkostemp(&temporary[0], O_CLOEXEC));
    if (fd < 0) {
        *error = error_text("cannot create", path_, static_cast<unsigned long>(errno));
        return false;
    }
    // mkostemp makes the file private to its owner; 0644 lets other accounts read the image.
    // ftruncate extends it with zero bytes.
    const bool sized = ::fchmod(fd, 0644) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    const bool linked = sized && ::link(temporary.c_str(), path.c_str()) == 0;
    // Keeps the error of whichever step failed before unlink and close can change it.
    const int code = errno;
    ::unlink(temporary.c_str());
    if (linked) {
        // Both names led to the same file, so the descriptor stays good after the temporary name
        // is gone, and no second open is needed.
        fd_ = fd;
        return true;
    }
    ::close(fd);
    // EEXIST counts only when it came from link, which runs only once the file is sized. The other
    // process's image is then used, whatever its size.
    if (sized && code == EEXIST)
        return open(path, Access::read_write, error) == Opened::ok;
    *error = error_text("cannot create", path_, static_cast<unsigned long>(code));
    return false;
}

bool ImageFile::size(std::uint64_t* bytes, std::string* error) const
{
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        *error = error_text("cannot read the size of", path_, static_cast<unsigned long>(errno));
        return false;
    }
    *bytes = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool ImageFile::read(std::uint64_t offset, unsigned char* buffer, std::uint32_t length,
                     std::string* error)
{
    std::uint32_t done = 0;
    // pread may return fewer bytes than asked, so it goes on from where it stopped: 100 wanted and
    // 60 read leaves 40 at offset + 60. A signal repeats the call, and 0 bytes means the file is
    // shorter than the range.
    while (done < length) {
        const ssize_t n =
            ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n == 0 ? "cannot read " + path_ + ": the file ended early"
                            : error_text("cannot read", path_, static_cast<unsigned long>(errno));
            return false;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool ImageFile::write(std::uint64_t offset, const unsigned char* buffer, std::uint32_t length,
                      bool durable, std::string* error)
{
    std::uint32_t done = 0;
    while (done < length) {
        // A short write is continued like a short read. When a later part fails, the bytes already
        // written stay in the file.
        const ssize_t n =
            ::pwrite(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = error_text("cannot write", path_, static_cast<unsigned long>(errno));
            return false;
        }
        done += static_cast<std::uint32_t>(n);
    }
    // Reached for a length of 0 too, so an empty durable write still flushes earlier ones.
    if (durable && ::fsync(fd_) != 0) {
        *error = error_text("cannot write", path_, static_cast<unsigned long>(errno));
        return false;
    }
    return true;
}

bool ImageFile::try_lock()
{
    // Only an interrupted call is repeated; a lock held elsewhere gives false at once.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    // A read lock, since a write lock needs a descriptor open for writing and the image may be
    // open for reading only. The result is ignored: this lock only names the holder, and flock
    // does the excluding.
    set_lock(fd_, F_SETLK, F_RDLCK, locker_byte);
    return true;
}

void ImageFile::unlock()
{
    // The name goes first, so that this process is not named as holder once the lock is free.
    set_lock(fd_, F_SETLK, F_UNLCK, locker_byte);
    ::flock(fd_, LOCK_UN);
}

bool ImageFile::try_claim()
{
    // A write lock needs write access, so an image opened for reading only cannot be claimed.
    if (!claimed_ && set_lock(fd_, F_OFD_SETLK, F_WRLCK, in_use_byte)) {
        claimed_ = true;
        // Taken only after the claim is won, so the process id found here belongs to the claimant.
        // Failing to get it costs only the name.
        set_lock(fd_, F_SETLK, F_WRLCK, holder_byte);
    }
    return claimed_;
}

void ImageFile::unclaim()
{
    if (claimed_) {
        // In the reverse order of try_claim, so the byte that names the holder is free before
        // another process can claim.
        set_lock(fd_, F_SETLK, F_UNLCK, holder_byte);
        set_lock(fd_, F_OFD_SETLK, F_UNLCK, in_use_byte);
    }
    claimed_ = false;
}

bool ImageFile::in_use_elsewhere()
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = in_use_byte;
    probe.l_len = 1;
    // F_OFD_GETLK only asks and takes nothing; it sets l_type to F_UNLCK when a write lock would
    // be granted. A query that fails counts as not in use.
    return !claimed_ && ::fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Asks which process would block a write lock on `byte` and words it as "process 4120 (tool)", or
// without the brackets when the name is unknown. F_GETLK overlooks the locks of the asking
// process, so the answer is "" when this process is the holder.
std::string ImageFile::holder_named_by(long byte) const
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(byte);
    probe.l_len = 1;
    // An id of 0 or less names no process that can be looked up, so it is treated like no holder.
    if (::fcntl(fd_, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0)
        return "";
    const std::string name = Platform::IO::program_name(probe.l_pid);
    return "process " + std::to_string(probe.l_pid) + (name.empty() ? "" : " (" + name + ")");
}

std::string ImageFile::claimant() const
{
    return holder_named_by(holder_byte);
}

std::string ImageFile::locker() const
{
    return holder_named_by(locker_byte);
}

std::string ImageFile::no_space_error(const std::string& path)
{
    return error_text("cannot write", path, ENOSPC);
}

#endif

}  // namespace quorsim
