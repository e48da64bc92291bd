// Service work on a whole store: saving its region of XRAM, putting a saved region back, and
// bringing back the previous commit when the current directory is damaged.
//
// Everything here reaches XRAM only through a Platform::IO::Sram, and only inside the store's
// region: XRAM 0x9400 up to, not including, 0x87000. Each device function holds
// exclusive_sram_access for its whole run, so no other user of the device interleaves with it.
// Device functions return 0, or the device object's nonzero result of the transfer that failed.
#ifndef TOOLS_SERVICE_STORE_REGION_H
#define TOOLS_SERVICE_STORE_REGION_H

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/io/sram.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/mount_rule.h"
#include "sramapp/stored_store.h"

namespace sramservice {

// The store's region of XRAM, from the magic to the end of the data area.
inline constexpr std::uint32_t region_offset = sramapp::header_offset;
inline constexpr std::uint32_t region_length = sramapp::store_end - region_offset;
static_assert(region_offset == 0x9400 && region_length == 0x7DC00);

// A saved store is an image in the simulator's layout, which every image command and an
// application on the simulator open: XRAM of the simulator's size for a new image, the region at
// its own offsets, and zeros elsewhere.
inline constexpr std::uint32_t saved_image_size = QUORSIM_XRAM_SIZE;
static_assert(saved_image_size >= sramapp::store_end);

// Reads the whole region into `region` (region_length bytes), in one device read.
int read_region(Platform::IO::Sram& device, unsigned char* region);

// What a region (bytes laid out like XRAM from region_offset on) holds, read by the store's one
// model of a stored store.
inline sramapp::StoredStore stored_region(const unsigned char* region)
{
    return sramapp::StoredStore::over_xram(region);
}

// The bytes of file `index` that `directory` gives over `data_area`, the slot_count physical
// sectors laid out as XRAM from data_area_offset on: the file's run of slots (the runs of files
// 0 to 15 lie back to back from slot 0, each sector_count(size) slots long) followed through the
// sector map, cut to the file's size. Meant for a directory that the mount rule accepts; of one
// that it refuses, a run that leaves the map or names a sector past the data area ends there.
QByteArray directory_file(const sramapp::SramDirectory& directory, std::uint32_t index,
                          const unsigned char* data_area);

// The bytes of file `index` as the store held in `region` (bytes laid out like XRAM from
// region_offset on) gives them, through its current directory (stored.has_current()).
inline QByteArray stored_file(const unsigned char* region, const sramapp::StoredStore& stored,
                              std::uint32_t index)
{
    return directory_file(stored.current(), index,
                          region + (sramapp::data_area_offset - region_offset));
}

// True when every byte of the region is zero, as in XRAM that never held a store.
bool region_is_blank(const unsigned char* region);

// A restore is these writes, in this order. The magic is cleared first and written last, so a
// power cut at any byte of a restore leaves either the store as it was (a cut before the first
// byte is stored) or a region without the magic, which refuses to mount with "unformatted"
// until the restore is run again: a single zero byte stored over the magic already breaks it.
struct RestoreWrite {
    const char* what;
    std::uint32_t offset;  // XRAM offset
    std::uint32_t length;
    bool clears;  // writes zeros instead of the saved bytes
};
inline constexpr RestoreWrite restore_writes[] = {
    {"clear the magic", sramapp::magic_offset, 4, true},
    {"the data area", sramapp::data_area_offset, sramapp::slot_count* sramapp::sector_size, false},
    {"the banks and the gap", sramapp::bank_offset[0],
     sramapp::data_area_offset - sramapp::bank_offset[0], false},
    {"the bank word", sramapp::bank_word_offset, 4, false},
    {"the magic", sramapp::magic_offset, 4, false},
};

inline constexpr int restore_write_count = sizeof restore_writes / sizeof restore_writes[0];

// Writes the saved `region` onto the device in the order of restore_writes, calling
// `before_write` (when given) with each write's index before it. Stops at the first write that
// fails; *failed_write, when given, is then its index, else -1.
int restore_region(Platform::IO::Sram& device, const unsigned char* region,
                   int* failed_write = nullptr,
                   const std::function<void(int)>& before_write = nullptr);

// Whether the previous commit can be brought back, and what it holds.
struct RecoveryPlan {
    bool possible = false;
    const char* reason = "";          // why not, when it is not possible
    sramapp::MountVerdict current{};  // what a mount of the store as it is answers
    std::uint32_t bank_word = 0;
    // The store id of the current directory, when it is intact (its checksum holds) and of
    // another store id than the one asked for.
    std::optional<std::uint32_t> other_store_id;
    std::uint32_t other_bank = 0;
    sramapp::SramDirectory other{};  // the other bank's directory, when possible
};

// Reads the header and both banks (one device read) and judges them for `store_id` through the
// model of a stored store. Recovery is possible only when the current directory fails the mount
// for its checksum or for not being a valid store, and the other bank's directory passes every
// test of the mount.
int plan_recovery(Platform::IO::Sram& device, std::uint32_t store_id, RecoveryPlan* plan);

// Makes the bank word name the plan's other bank: one 4-byte write.
int apply_recovery(Platform::IO::Sram& device, const RecoveryPlan& plan);

}  // namespace sramservice

#endif
