// The simulator's XRAM image on disk: a file of fixed size, read and written in place, with an
// exclusive lock that another process can only test. The lock belongs to the open file, so it
// goes with the process that holds it.
#ifndef SIM_IMAGE_FILE_H
#define SIM_IMAGE_FILE_H

#include <cstdint>
#include <string>

namespace quorsim {

class ImageFile {
public:
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    // Opens the image at `path`, creating it, or extending it with zero bytes, to `size` bytes.
    // On failure returns false and says why in *error.
    bool open(const std::string& path, std::uint32_t size, std::string* error);
    bool is_open() const;

    bool read(std::uint32_t offset, unsigned char* buffer, std::uint32_t length);
    // With `durable`, returns only once the bytes are on the storage device.
    bool write(std::uint32_t offset, const unsigned char* buffer, std::uint32_t length,
               bool durable);

    // Takes the exclusive lock if no other process holds it; true when it is ours.
    bool try_lock();
    void unlock();

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace quorsim

#endif
