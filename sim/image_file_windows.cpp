// The image file through the Windows API: byte-range locks that Windows enforces on reads and
// writes, placed past every byte that an image can hold.
#include "sim/image_file.h"

#include <windows.h>

namespace quorsim {

namespace {

OVERLAPPED at(DWORD offset_high)
{
    OVERLAPPED position{};
    position.OffsetHigh = offset_high;
    return position;
}

// The transfer lock covers the first 4 GiB, every byte an image can hold; the in-use lock is
// one byte right after them, so that neither lock ever keeps a reader from the bytes.
constexpr DWORD in_use_offset_high = 1;

}  // namespace

ImageFile::~ImageFile()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

const char ImageFile::path_separators[] = "/\\";
const unsigned long ImageFile::disk_full = ERROR_DISK_FULL;

std::string ImageFile::system_words(unsigned long code)
{
    char text[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    if (reason.empty())
        reason = "error " + std::to_string(code);
    return reason;
}

bool ImageFile::folder_exists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(folder_of(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ImageFile::Opened ImageFile::open(const std::string& path, Access access, std::string* error)
{
    path_ = path;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *error = "cannot open " + path + ": it is a directory";
        return Opened::failed;
    }
    const DWORD rights = GENERIC_READ | (access == Access::read_write ? GENERIC_WRITE : 0);
    HANDLE file =
        CreateFileA(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND && folder_exists(path))
            return Opened::missing;
        *error = error_text("cannot open", path_, code);
        return Opened::failed;
    }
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
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = error_text("cannot create", path_, GetLastError());
        return false;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    DWORD code = sized ? 0 : GetLastError();
    CloseHandle(file);
    const bool moved = sized && MoveFileExA(temporary.c_str(), path.c_str(), 0) != 0;
    if (sized && !moved)
        code = GetLastError();
    if (!moved)
        DeleteFileA(temporary.c_str());
    if (!moved && code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
        *error = error_text("cannot create", path_, code);
        return false;
    }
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
    return LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, 0,
                      &whole) != 0;
}

void ImageFile::unlock()
{
    OVERLAPPED whole = at(0);
    UnlockFileEx(handle_, 0, MAXDWORD, 0, &whole);
}

bool ImageFile::try_claim()
{
    OVERLAPPED byte = at(in_use_offset_high);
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
    if (claimed_)
        return false;
    OVERLAPPED byte = at(in_use_offset_high);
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
    return "";
}

}  // namespace quorsim
