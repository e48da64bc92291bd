#include "sim/xram_backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/io/posix_io.h"
#include "sim/quorsim.h"

namespace quorsim {
namespace {

// An image that exists must hold at least the store's XRAM; nothing ever grows it. 0 when it
// does, else the answer that refuses it, with the reason in *error.
std::int32_t check_size(const ImageFile& file, const std::string& path, std::uint64_t* size,
                        std::string* error)
{
    if (!file.size(size, error))
        return QUORSIM_NO_IMAGE;
    // The limit is inclusive: 0x87000 is 552960 bytes, so a file of 552959 is refused.
    if (*size >= min_image_size)
        return 0;
    *error = path + " holds " + std::to_string(*size) + " bytes, fewer than the " +
             std::to_string(min_image_size) + " of XRAM that the store needs; it is not grown";
    return QUORSIM_SHORT_IMAGE;
}

}  // namespace

bool XramBackend::use_image(const char* path, std::uint32_t flags, std::string* error,
                            std::int32_t* refusal)
{
    *refusal = QUORSIM_NO_IMAGE;
    ImageState next;
    if (path != nullptr && *path != '\0') {
        next.path = path;
        next.must_exist = (flags & QUORSIM_IMAGE_MUST_EXIST) != 0;
        next.read_only = (flags & QUORSIM_IMAGE_READ_ONLY) != 0;
        next.claim = !next.read_only;
        auto file = std::make_unique<ImageFile>();
        const auto access =
            next.read_only ? ImageFile::Access::read_only : ImageFile::Access::read_write;
        switch (file->open(next.path, access, error)) {
        case ImageFile::Opened::failed:
            return false;
        case ImageFile::Opened::missing:
            if (next.must_exist) {
                *error =
                    "cannot open " + next.path + ": " + Platform::IO::Posix::error_words(ENOENT);
                return false;
            }
            break;
        case ImageFile::Opened::ok: {
            std::uint64_t size = 0;
            *refusal = check_size(*file, next.path, &size, error);
            if (*refusal != 0)
                return false;
            next.file = std::move(file);
            break;
        }
        }
        if (next.read_only)
            next.write_refusal = "cannot write " + next.path + ": it is open read-only";
    }
    image_ = std::move(next);
    durable_ = image_.set() && (flags & QUORSIM_IMAGE_DURABLE) != 0;
    session_hold_ = false;
    return true;
}

// Tries the image for reading and writing, then read-only, and at last records a refusal. Each
// failed use_image leaves image_ as it was, so the next step starts from the same state.
std::string XramBackend::adopt_image_setting(const char* path, bool durable)
{
    std::string error;
    std::int32_t refusal = 0;
    const std::uint32_t flags = durable ? QUORSIM_IMAGE_DURABLE : 0;
    if (use_image(path, flags, &error, &refusal))
        return {};
    std::string read_only_error;
    // An image that is too short would be just as short read-only, so only QUORSIM_NO_IMAGE is
    // tried again. QUORSIM_IMAGE_MUST_EXIST keeps a missing file from passing as blank XRAM that
    // could never be written.
    if (refusal == QUORSIM_NO_IMAGE &&
        use_image(path, flags | QUORSIM_IMAGE_READ_ONLY | QUORSIM_IMAGE_MUST_EXIST,
                  &read_only_error, &refusal)) {
        const std::string opening = "cannot open ";
        // Rewords the first failure for writes: "cannot open a.img: reason" becomes "cannot write
        // a.img: reason".
        image_.write_refusal = error.compare(0, opening.size(), opening) == 0
                                   ? "cannot write " + error.substr(opening.size())
                                   : error;
        return "QUORSIM_IMAGE: " + error + "; it is used read-only, and every write fails";
    }
    // path is neither null nor empty here, as use_image accepts both. Setting it makes set() true,
    // so XRAM does not fall back to memory.
    image_.path = path;
    image_.refusal = refusal;
    image_.refusal_cause = error;
    return "QUORSIM_IMAGE: " + error + "; every call will fail";
}

std::uint32_t XramBackend::size_now() const
{
    std::uint64_t size = xram_size;
    std::string ignored;
    if (image_.file && !image_.file->size(&size, &ignored))
        size = 0;
    // The cap comes before the cast: a file of 4 GiB would otherwise turn into 0, while now it
    // gives 0x80000000.
    return static_cast<std::uint32_t>(std::min(size, max_xram_reach));
}

std::string XramBackend::no_space_error() const
{
    return ImageFile::no_space_error(image_.set() ? image_.path : "XRAM");
}

// Needs image_.file to be set, since it asks that file who holds the claim.
std::string XramBackend::in_use_by_another() const
{
    const std::string holder = image_.file->claimant();
    return image_.path + " is in use by " + (holder.empty() ? "another process" : holder);
}

// Blank XRAM becomes an image file at its first write: zero bytes, as many as XRAM in memory.
// It is taken into the open access with the locks an existing image would have.
bool XramBackend::create_image(Reason* why)
{
    auto file = std::make_unique<ImageFile>();
    std::string error;
    if (!file->create(image_.path, xram_size, &error)) {
        why->say(std::move(error));
        return false;
    }
    if (!file->try_lock()) {
        why->say(image_.path + " was created meanwhile by another process, which holds it");
        return false;
    }
    // The new file moves into image_ for a moment because in_use_by_another looks there; it is
    // then unlocked and dropped, so XRAM is blank again.
    if (image_.claim && !image_.overridden && !file->try_claim()) {
        image_.file = std::move(file);
        why->say(in_use_by_another());
        image_.file->unlock();
        image_.file.reset();
        return false;
    }
    image_.file = std::move(file);
    image_.reach = xram_size;
    return true;
}

// Returns 0 with the locks held, or with none when the image is still blank; create_image then
// takes them at the first write.
std::int32_t XramBackend::begin_image_access(Reason* why)
{
    std::string error;
    if (!image_.file) {
        // Blank until the file exists; another process may have made it meanwhile.
        auto file = std::make_unique<ImageFile>();
        const auto access =
            image_.read_only ? ImageFile::Access::read_only : ImageFile::Access::read_write;
        const auto opened = file->open(image_.path, access, &error);
        if (opened == ImageFile::Opened::failed) {
            why->say(std::move(error));
            return QUORSIM_NO_IMAGE;
        }
        if (opened == ImageFile::Opened::missing) {
            image_.reach = xram_size;
            return 0;
        }
        image_.file = std::move(file);
    }
    std::uint64_t size = 0;
    if (const std::int32_t refused = check_size(*image_.file, image_.path, &size, &error)) {
        why->say(std::move(error));
        return refused;
    }
    // Measured anew at each opening, as the file's size may have changed since the last one.
    image_.reach = std::min(size, max_xram_reach);
    // During a session hold the transfer lock is already ours, so it is not taken a second time.
    if (!session_hold_ && !image_.file->try_lock()) {
        why->say("another process holds " + image_.path);
        return QUORSIM_BUSY;
    }
    if (image_.claim && !image_.overridden && !image_.file->try_claim()) {
        why->say(in_use_by_another());
        // A failed opening gives back the lock it took, but leaves one held for the session.
        if (!session_hold_)
            image_.file->unlock();
        return QUORSIM_BUSY;
    }
    return 0;
}

bool XramBackend::read_image(std::uint32_t address, unsigned char* buffer, std::uint32_t length,
                             Reason* why)
{
    if (!image_.file) {
        std::memset(buffer, 0, length);  // blank XRAM: the image is made at the first write
        return true;
    }
    std::string error;
    if (image_.file->read(address, buffer, length, &error))
        return true;
    why->say(std::move(error));
    return false;
}

bool XramBackend::write_image(std::uint32_t address, const unsigned char* buffer,
                              std::uint32_t length, Reason* why)
{
    // Checked before create_image, so a refused write does not make a file.
    if (!image_.write_refusal.empty()) {
        why->say(image_.write_refusal);
        return false;
    }
    if (!image_.file && !create_image(why))
        return false;
    std::string error;
    if (image_.file->write(address, buffer, length, durable_, &error))
        return true;
    why->say(std::move(error));
    return false;
}

// Tries the lock at least once, even with wait_ms 0, and then about every 2 ms until the deadline.
// Returns 0 at once for XRAM in memory or a hold already taken.
int XramBackend::hold_image(std::uint32_t wait_ms, std::string* error)
{
    if (!image_.set() || session_hold_)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (image_.file && !image_.file->try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string holder = image_.file->locker();
            *error = image_.path + " is held by " +
                     (holder.empty() ? std::string("another process") : holder);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A blank image is locked as it is made, and then kept.
    session_hold_ = true;
    return 0;
}

// With access still open the lock stays, and end_access releases it at the close because
// session_hold_ is now false.
void XramBackend::release_image(bool access_open)
{
    if (!session_hold_)
        return;
    session_hold_ = false;
    if (image_.file && !access_open)
        image_.file->unlock();
}

// Returns 0 when claimed, or when there is nothing to claim yet, 1 when forced past another
// holder, and -1 on failure. *error names the holder in the forced case too.
int XramBackend::claim_image(std::uint32_t wait_ms, bool force, std::string* error)
{
    if (!image_.set())
        return 0;
    if (image_.read_only || image_.refusal != 0) {
        *error = image_.refusal != 0 ? image_.refusal_cause : image_.write_refusal;
        return -1;
    }
    image_.claim = true;
    image_.overridden = false;
    if (!image_.file)
        return 0;  // blank: claimed as the file is made
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!image_.file->try_claim()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            *error = in_use_by_another();
            // When forced, later openings skip try_claim and go ahead beside the other holder.
            // Otherwise claim stays set, and the next opening tries again.
            image_.overridden = force;
            return force ? 1 : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool XramBackend::image_in_use(std::string* error)
{
    // Blank XRAM has no file that another process could be holding, so it counts as not in use.
    if (!image_.file || !image_.file->in_use_elsewhere())
        return false;
    *error = in_use_by_another();
    return true;
}

}  // namespace quorsim
