// The simulator's XRAM image on disk: a file read and written in place, never grown or shortened
// once it exists, with two locks that other processes can only test:
//   the transfer lock  exclusive, held from the opening of XRAM access to its close
//   the in-use lock    exclusive, held for as long as a process keeps the store on the image
// Both belong to the open file, so they go with the process that holds them, a crashed one too.
// The file never sits on descriptor 0, 1 or 2, whatever the process has closed.
#ifndef SIM_IMAGE_FILE_H
#define SIM_IMAGE_FILE_H

#include <cstdint>
#include <string>

namespace quorsim {

class ImageFile {
public:
    enum class Access { read_write, read_only };
    enum class Opened { ok, missing, failed };

    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    // Opens the existing regular file at `path`. `missing` when there is no file but its folder
    // exists, so that the file could be created there; `failed` for every other reason, which
    // *error gives in the system's words ("cannot open PATH: ...").
    Opened open(const std::string& path, Access access, std::string* error);
    // Creates the file with `size` zero bytes, or opens it if another process created it first.
    bool create(const std::string& path, std::uint64_t size, std::string* error);

    // The file's present size. False with *error when the system cannot tell.
    bool size(std::uint64_t* bytes, std::string* error) const;
    bool read(std::uint64_t offset, unsigned char* buffer, std::uint32_t length,
              std::string* error);
    // With `durable`, returns only once the bytes are on the storage device.
    bool write(std::uint64_t offset, const unsigned char* buffer, std::uint32_t length,
               bool durable, std::string* error);

    // The transfer lock: taken if no other process holds it; true when it is ours.
    bool try_lock();
    void unlock();
    // The in-use lock, for an image opened read_write: taken if no other process holds it.
    bool try_claim();
    void unclaim();
    // Whether another process holds the in-use lock; the lock is not taken. Read-only too.
    bool in_use_elsewhere();
    // Who holds the in-use lock, as "process 123 (name)" where the system can tell, else "".
    std::string claimant() const;
    // Who holds the transfer lock, in the same words.
    std::string locker() const;

    // What a write to the image at `path` that found the disk full says, in the system's words.
    static std::string no_space_error(const std::string& path);

private:
    // Shared by both systems (image_file.cpp):
    // "WHAT PATH: " and the system's words for the error code (errno, or GetLastError).
    static std::string error_text(const char* what, const std::string& path, unsigned long code);
    // The folder part of `path`, "." when it has none.
    static std::string folder_of(const std::string& path);

    // Each system's own (image_file_posix.cpp, image_file_windows.cpp):
    // The system's words for an error code.
    static std::string system_words(unsigned long code);
    // Whether the folder part of `path` is an existing folder.
    static bool folder_exists(const std::string& path);
    // What separates the folders of a path, and the error code of a full disk.
    static const char path_separators[];
    static const unsigned long disk_full;

    std::string path_;
    bool claimed_ = false;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    // "process 123 (name)" for the process whose POSIX lock is on `byte`, else "".
    std::string holder_named_by(long byte) const;
    int fd_ = -1;
#endif
};

}  // namespace quorsim

#endif
