#include "sim/image_file.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace quorsim {

#if defined(_WIN32)

namespace {

OVERLAPPED at(std::uint32_t offset)
{
    OVERLAPPED position{};
    position.Offset = offset;
    return position;
}

}  // namespace

ImageFile::~ImageFile()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

bool ImageFile::open(const std::string& path, std::uint32_t size, std::string* error)
{
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    LARGE_INTEGER current{};
    GetFileSizeEx(file, &current);
    if (current.QuadPart < size) {
        LARGE_INTEGER end{};
        end.QuadPart = size;
        if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
            *error = "cannot extend " + path + " to " + std::to_string(size) + " bytes";
            CloseHandle(file);
            return false;
        }
    }
    handle_ = file;
    return true;
}

bool ImageFile::is_open() const
{
    return handle_ != nullptr;
}

bool ImageFile::read(std::uint32_t offset, unsigned char* buffer, std::uint32_t length)
{
    OVERLAPPED position = at(offset);
    DWORD done = 0;
    return length == 0 || (ReadFile(handle_, buffer, length, &done, &position) && done == length);
}

bool ImageFile::write(std::uint32_t offset, const unsigned char* buffer, std::uint32_t length,
                      bool durable)
{
    OVERLAPPED position = at(offset);
    DWORD done = 0;
    if (length != 0 && !(WriteFile(handle_, buffer, length, &done, &position) && done == length))
        return false;
    return !durable || FlushFileBuffers(handle_);
}

bool ImageFile::try_lock()
{
    OVERLAPPED whole = at(0);
    return LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole) != 0;
}

void ImageFile::unlock()
{
    OVERLAPPED whole = at(0);
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
}

#else

ImageFile::~ImageFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ImageFile::open(const std::string& path, std::uint32_t size, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || (status.st_size < static_cast<off_t>(size) &&
                                      ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        *error = "cannot extend " + path + " to " + std::to_string(size) +
                 " bytes: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool ImageFile::is_open() const
{
    return fd_ >= 0;
}

bool ImageFile::read(std::uint32_t offset, unsigned char* buffer, std::uint32_t length)
{
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool ImageFile::write(std::uint32_t offset, const unsigned char* buffer, std::uint32_t length,
                      bool durable)
{
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pwrite(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return !durable || ::fsync(fd_) == 0;
}

bool ImageFile::try_lock()
{
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void ImageFile::unlock()
{
    ::flock(fd_, LOCK_UN);
}

#endif

}  // namespace quorsim
