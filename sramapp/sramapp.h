// sramapp: sixteen numbered files in the board's persistent device memory (XRAM).
//
// Files are written one 1024-byte sector at a time, copy-on-write: new contents always go to a
// physical sector that no file uses, and only the in-memory directory changes. SramApp_Sync
// commits: it writes the directory into the bank that does not hold the committed copy and then
// flips the bank word, so a commit cut short before the bank word leaves the previous commit in
// force. Reads see uncommitted changes.
//
// Every function holds exclusive_sram_access (platform/io/sram.h) from entry to return, device
// calls included, and may be called from any thread. No exception leaves the library.
//
// Call SramApp_Init first. Until a SramApp_Init has returned SRAMAPP_OK, and again from the next
// SramApp_Init that accepts its slot limit until that one returns SRAMAPP_OK, the store is not
// usable: SramApp_UpdateSect, SramApp_Truncate, SramApp_Sync, SramApp_Read and a
// SramApp_fileRead of a nonzero length return SRAMAPP_E_ARGUMENT without touching the device,
// and SramApp_Size returns 0.
#ifndef SRAMAPP_SRAMAPP_H
#define SRAMAPP_SRAMAPP_H

#include <cstdint>

#include "sramapp_export.h"

// Result codes. 5 and 7 are not used.
enum SramAppResult : std::uint32_t {
    // Success.
    SRAMAPP_OK = 0,
    // A device call failed: the library is missing, XRAM access was not opened, or a transfer
    // failed.
    SRAMAPP_E_DEVICE = 1,
    // The header does not carry the magic.
    SRAMAPP_E_UNFORMATTED = 2,
    // A bad bank word, a directory checksum that does not match, or a directory that breaks the
    // format.
    SRAMAPP_E_CORRUPT = 3,
    // An argument is out of range for the store or the file, or the store is not mounted.
    SRAMAPP_E_ARGUMENT = 4,
    // No free slot is left for a copy-on-write sector write.
    SRAMAPP_E_FULL = 6,
    // The stored format version or store id differs from the one expected.
    SRAMAPP_E_MISMATCH = 8,
};

// Mounts the store (format == 0) or formats it (format != 0), and sets how many slots, counted
// from slot 0, copy-on-write writes may use (0 to 500).
//   slot_limit > 500: SRAMAPP_E_ARGUMENT, and nothing at all changes.
//   The first call in the process prepares the device object; later calls first drop every
//   change not yet committed.
//   Format: writes an empty store with store_id (four device writes); returns 0, 1 or 4.
//   Mount: reads the header and the current directory; returns 0, 1 (device), 2 (no magic),
//   3 (bank word, checksum, or a directory that is not a valid store), 8 (version or store id).
// Exported under its C++ name.
SRAMAPP_EXPORT std::uint32_t SramApp_Init(int format, std::uint32_t store_id,
                                          std::uint32_t slot_limit);

extern "C" {

// Writes one sector of file `index` (0 to 15), copy-on-write, from `length` bytes at `data`.
// `offset` is a multiple of 1024 naming an inner sector (length exactly 1024), the file's last
// sector or the sector right after it (length 1 to 1024; the file's size becomes
// offset + length). Results: SRAMAPP_OK; SRAMAPP_E_ARGUMENT; SRAMAPP_E_FULL when no free slot
// is left; SRAMAPP_E_DEVICE when the device write failed. After FULL or DEVICE, further writes
// return SRAMAPP_OK and do nothing, and the next SramApp_Sync drops every change since the last
// commit. SRAMAPP_E_DEVICE also answers every write while the store cannot tell which directory
// the device holds (after a commit whose bank word write failed and could not be read back),
// until the next SramApp_Init.
SRAMAPP_EXPORT std::uint32_t SramApp_UpdateSect(std::uint32_t index, const unsigned char* data,
                                                std::uint32_t length, std::uint32_t offset);

// Commits every change since the last commit, or, after a failed write, drops them all.
// SRAMAPP_OK after a commit or such a rollback; SRAMAPP_E_DEVICE when a device write failed,
// after rolling back to the last commit. Whatever the result, the working state afterwards
// equals the committed one.
SRAMAPP_EXPORT std::uint32_t SramApp_Sync(void);

// Shortens file `index` to new_size bytes, which must need fewer sectors than its present
// size. No device access; the freed sectors become free only after the next commit.
// SRAMAPP_OK or SRAMAPP_E_ARGUMENT.
SRAMAPP_EXPORT std::uint32_t SramApp_Truncate(std::uint32_t index, std::uint32_t new_size);

// Reads `length` (at most 1024) bytes of file `index` at `offset`, a multiple of 1024 below the
// file's size, straight into `destination`. The length is not cut to the file's size.
// SRAMAPP_OK, SRAMAPP_E_DEVICE or SRAMAPP_E_ARGUMENT.
SRAMAPP_EXPORT std::uint32_t SramApp_Read(std::uint32_t index, unsigned char* destination,
                                          std::uint32_t length, std::uint32_t offset);

// Reads any byte range of file number `file_number` (1 to 16: file index file_number - 1),
// across sectors. Length 0 returns SRAMAPP_OK at once. The range is checked sector by sector:
// a sector at or past the file's sector count ends the call with SRAMAPP_E_ARGUMENT, a device
// failure with SRAMAPP_E_DEVICE, and the bytes of the sectors before it stay delivered.
SRAMAPP_EXPORT std::uint32_t SramApp_fileRead(std::int32_t file_number, unsigned char* destination,
                                              std::uint32_t length, std::uint32_t offset);

// Size in bytes of file `index`, uncommitted changes included; 0 for an index of 16 or more.
SRAMAPP_EXPORT std::uint32_t SramApp_Size(std::uint32_t index);

// Counterpart of SramApp_Init; does no work and returns SRAMAPP_OK. The store stays usable.
SRAMAPP_EXPORT std::uint32_t SramApp_Uninit(void);

}  // extern "C"

#endif
