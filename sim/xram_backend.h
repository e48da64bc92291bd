// Where the simulated XRAM lives: in memory, for the life of the process, or in an image file
// (image_file.h) with its transfer and in-use locks. The entry points move bytes through this
// backend; the control functions choose the image and take its locks ahead.
#ifndef SIM_XRAM_BACKEND_H
#define SIM_XRAM_BACKEND_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "sim/cause_text.h"
#include "sim/image_file.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"

namespace quorsim {

// XRAM in memory, and a blank image's size once it is made.
constexpr std::uint32_t xram_size = QUORSIM_XRAM_SIZE;
// Every board's XRAM reaches at least this far: the device must accept every offset up to the
// store's last byte. An image shorter than this is refused.
constexpr std::uint64_t min_image_size = sramapp::store_end;
static_assert(xram_size >= min_image_size, "XRAM in memory holds the whole store");
// Transfers take a signed 32-bit address: XRAM in a longer image ends here.
constexpr std::uint64_t max_xram_reach = 0x80000000;

class XramBackend {
public:
    XramBackend() = default;
    XramBackend(const XramBackend&) = delete;
    XramBackend& operator=(const XramBackend&) = delete;

    // Makes XRAM the image at `path` as the QuorSimImageFlags in `flags` say (NULL or "": XRAM
    // in memory). A file that does not exist is blank XRAM, created at the first write, unless
    // QUORSIM_IMAGE_MUST_EXIST. On failure says why, sets *refusal to the answer it deserves, and
    // changes nothing. Releases the locks on the previous image.
    bool use_image(const char* path, std::uint32_t flags, std::string* error,
                   std::int32_t* refusal);
    // QUORSIM_IMAGE, for an application: a file that cannot be written is used read-only, and
    // an image that cannot be used at all makes every opening answer why. What to report on
    // the standard error stream, or "".
    std::string adopt_image_setting(const char* path, bool durable);

    bool image_set() const { return image_.set(); }
    // The bytes of XRAM in memory; null while XRAM is an image file.
    unsigned char* memory() { return image_.set() ? nullptr : memory_.get(); }
    void clear_memory() { std::memset(memory_.get(), 0, xram_size); }
    // XRAM's size as quorsim_xram_size gives it: an image file's present size, else xram_size.
    std::uint32_t size_now() const;
    // How far XRAM reaches during the open access.
    std::uint64_t reach() const { return image_.set() ? image_.reach : xram_size; }
    // What a write that found the disk full says.
    std::string no_space_error() const;

    // An image that cannot be used at all: not 0, the answer of every opening, for refusal_cause.
    std::int32_t refusal() const { return image_.refusal; }
    const std::string& refusal_cause() const { return image_.refusal_cause; }

    // Before an opening of XRAM access: the image as it is now, its transfer lock, and for a
    // process that keeps the store on it, the in-use lock. 0, or what the opening answers, with
    // the reason in *why.
    std::int32_t begin_access(Reason* why) { return image_.set() ? begin_image_access(why) : 0; }
    // After the access closes, or the power goes: the transfer lock is released unless it is
    // held for the session.
    void end_access()
    {
        if (image_.file && !session_hold_)
            image_.file->unlock();
    }

    // Transfers within reach(); false with the reason in *why.
    bool read(std::uint32_t address, unsigned char* buffer, std::uint32_t length, Reason* why)
    {
        if (image_.set())
            return read_image(address, buffer, length, why);
        if (length > 0)
            std::memcpy(buffer, memory_.get() + address, length);
        return true;
    }
    bool write(std::uint32_t address, const unsigned char* buffer, std::uint32_t length,
               Reason* why)
    {
        if (image_.set())
            return write_image(address, buffer, length, why);
        if (length > 0)
            std::memcpy(memory_.get() + address, buffer, length);
        return true;
    }

    // quorsim_hold_image, quorsim_release_image (with XRAM access open or not),
    // quorsim_claim_image and quorsim_image_in_use; their failures say why in *error.
    int hold_image(std::uint32_t wait_ms, std::string* error);
    void release_image(bool access_open);
    int claim_image(std::uint32_t wait_ms, bool force, std::string* error);
    bool image_in_use(std::string* error);

private:
    // The image file that is XRAM, when one is set.
    struct ImageState {
        std::string path;                 // empty: XRAM in memory
        std::unique_ptr<ImageFile> file;  // null while there is no file yet: blank XRAM
        bool must_exist = false;          // no blank XRAM: a missing file is refused
        bool read_only = false;
        std::string write_refusal;  // not empty: every write is refused, for this reason
        std::int32_t refusal = 0;   // not 0: every opening answers it, for refusal_cause
        std::string refusal_cause;
        bool claim = true;                // take the in-use lock at the first opening, for good
        bool overridden = false;          // quorsim_claim_image forced past another's lock
        std::uint64_t reach = xram_size;  // XRAM's size during the open access

        bool set() const { return !path.empty(); }
    };

    std::int32_t begin_image_access(Reason* why);
    bool read_image(std::uint32_t address, unsigned char* buffer, std::uint32_t length,
                    Reason* why);
    bool write_image(std::uint32_t address, const unsigned char* buffer, std::uint32_t length,
                     Reason* why);
    bool create_image(Reason* why);
    std::string in_use_by_another() const;

    std::unique_ptr<unsigned char[]> memory_{new unsigned char[xram_size]()};
    ImageState image_;
    bool durable_ = false;
    bool session_hold_ = false;  // quorsim_hold_image: the lock stays ours across closes
};

}  // namespace quorsim

#endif
