// The image file through POSIX calls: a flock for the transfer lock, an open file description
// lock for the in-use lock, and beside each a record lock that names its holder.
//
// 64-bit file offsets in 32-bit builds too, for the image's reads, writes and size.
#if !defined(_FILE_OFFSET_BITS)
#  define _FILE_OFFSET_BITS 64
#endif

#include "sim/image_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/posix_io.h"
#include "platform/io/program_name.h"

namespace quorsim {
namespace {

namespace Posix = Platform::IO::Posix;
using Posix::LockKind;
using Posix::LockType;

// Byte-range locks far past the bytes of any image: the in-use lock, an open file description
// lock that goes only with the file, and beside it a plain POSIX lock whose only job is to let
// other processes ask for the holder's process id; and one such lock for the holder of the
// transfer lock.
constexpr std::int64_t in_use_byte = 0x7FFFFFF0;
constexpr std::int64_t holder_byte = in_use_byte + 1;
constexpr std::int64_t locker_byte = in_use_byte + 2;

}  // namespace

const char ImageFile::path_separators[] = "/";
const unsigned long ImageFile::disk_full = ENOSPC;

std::string ImageFile::system_words(unsigned long code)
{
    return Posix::error_words(static_cast<int>(code));
}

bool ImageFile::folder_exists(const std::string& path)
{
    struct stat status {};
    return ::stat(folder_of(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

ImageFile::~ImageFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ImageFile::Opened ImageFile::open(const std::string& path, Access access, std::string* error)
{
    path_ = path;
    const int mode = access == Access::read_write ? O_RDWR : O_RDONLY;
    // Without blocking, so that a FIFO named as the image is refused below, not waited on.
    const int fd =
        Posix::off_standard_streams(::open(path.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT && folder_exists(path))
            return Opened::missing;
        *error = error_text("cannot open", path_, static_cast<unsigned long>(code));
        return Opened::failed;
    }
    struct stat status {};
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
    const int fd = Posix::off_standard_streams(::mkostemp(&temporary[0], O_CLOEXEC));
    if (fd < 0) {
        *error = error_text("cannot create", path_, static_cast<unsigned long>(errno));
        return false;
    }
    const bool sized = ::fchmod(fd, 0644) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    const bool linked = sized && ::link(temporary.c_str(), path.c_str()) == 0;
    const int code = errno;
    ::unlink(temporary.c_str());
    if (linked) {
        fd_ = fd;
        return true;
    }
    ::close(fd);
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
    while (done < length) {
        const ssize_t n = Posix::retrying_interrupted([&] {
            return ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        });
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
        const ssize_t n = Posix::retrying_interrupted([&] {
            return ::pwrite(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        });
        if (n < 0) {
            *error = error_text("cannot write", path_, static_cast<unsigned long>(errno));
            return false;
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (durable && ::fsync(fd_) != 0) {
        *error = error_text("cannot write", path_, static_cast<unsigned long>(errno));
        return false;
    }
    return true;
}

bool ImageFile::try_lock()
{
    if (Posix::retrying_interrupted([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) != 0)
        return false;
    Posix::set_byte_lock(fd_, LockKind::record, LockType::shared, locker_byte);
    return true;
}

void ImageFile::unlock()
{
    Posix::set_byte_lock(fd_, LockKind::record, LockType::unlocked, locker_byte);
    ::flock(fd_, LOCK_UN);
}

bool ImageFile::try_claim()
{
    if (!claimed_ &&
        Posix::set_byte_lock(fd_, LockKind::open_file, LockType::exclusive, in_use_byte)) {
        claimed_ = true;
        Posix::set_byte_lock(fd_, LockKind::record, LockType::exclusive, holder_byte);
    }
    return claimed_;
}

void ImageFile::unclaim()
{
    if (claimed_) {
        Posix::set_byte_lock(fd_, LockKind::record, LockType::unlocked, holder_byte);
        Posix::set_byte_lock(fd_, LockKind::open_file, LockType::unlocked, in_use_byte);
    }
    claimed_ = false;
}

bool ImageFile::in_use_elsewhere()
{
    bool held = false;
    long holder = 0;
    return !claimed_ &&
           Posix::byte_lock_held(fd_, LockKind::open_file, LockType::exclusive, in_use_byte, &held,
                                 &holder) &&
           held;
}

std::string ImageFile::holder_named_by(long byte) const
{
    bool held = false;
    long pid = 0;
    if (!Posix::byte_lock_held(fd_, LockKind::record, LockType::exclusive, byte, &held, &pid) ||
        !held || pid <= 0)
        return "";
    const std::string name = Platform::IO::program_name(pid);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

std::string ImageFile::claimant() const
{
    return holder_named_by(holder_byte);
}

std::string ImageFile::locker() const
{
    return holder_named_by(locker_byte);
}

}  // namespace quorsim
