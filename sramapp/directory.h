// The store's format in XRAM: every region, the directory record, and its checksum.
//
// Every value the store keeps in XRAM is an unsigned little-endian integer. The store occupies
// the XRAM offsets 0x9400 to 0x86FFF and touches nothing below or above them:
//
//   offset    length  region
//   0x9400         4  header: magic 0xAABBCCDD
//   0x9404         4  header: bank word, 0 or 1, naming the bank of the current directory
//   0x9408      1076  directory bank 0 (one SramDirectory)
//   0x983C      1076  directory bank 1 (one SramDirectory)
//   0x9C70       912  gap, zeroed by a format, never read
//   0xA000    512000  data area: physical sectors 0 to 499, 1024 bytes each
//
// The header, the banks and the gap fill the three 1024-byte units 37 to 39 of XRAM; physical
// sector p is unit p + 40.
//
// SramDirectory, 1076 bytes, its fields back to back:
//
//   offset  length  field
//        0      64  file_size[16]     u32 each: size in bytes of file index i
//       64       4  format_version    u32: always 2
//       68       4  store_id          u32: the id given when the store was formatted
//       72    1000  sector_map[500]   u16 each: the physical sector that slot s names
//     1072       4  checksum          u32: sum of the 268 u32 words of bytes 0 to 1071
//
// The store moves a directory between XRAM and memory only whole, in one transfer, and keeps it
// in memory in the same form: the host must be little-endian, as the board is, which the build
// checks below.
//
// A file's run of slots is not stored: the runs of files 0 to 15 lie back to back from slot 0,
// each as long as its file's sector count, so they follow from the sizes alone.
#ifndef SRAMAPP_DIRECTORY_H
#define SRAMAPP_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The host's byte order, checked where the compiler says it (gcc and clang); every Windows target
// is little-endian, and a compiler elsewhere that does not say is refused.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
static_assert(
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
    "the store keeps its directory in memory as XRAM holds it: a little-endian host only");
#elif !defined(_WIN32)
#  error "the host's byte order is unknown: the store needs a little-endian host"
#endif

namespace sramapp {

inline constexpr std::uint32_t sector_size = 1024;
inline constexpr std::uint32_t file_count = 16;
// Slots of sector_map, and physical sectors of the data area: one of each per sector.
inline constexpr std::uint32_t slot_count = 500;
// The bytes that the 16 files may hold together.
inline constexpr std::uint32_t store_capacity = slot_count * sector_size;

struct SramDirectory {
    std::uint32_t file_size[file_count];
    std::uint32_t format_version;
    std::uint32_t store_id;
    std::uint16_t sector_map[slot_count];
    std::uint32_t checksum;
};

static_assert(sizeof(SramDirectory) == 1076, "the directory record is 1076 bytes");
static_assert(offsetof(SramDirectory, file_size) == 0);
static_assert(offsetof(SramDirectory, format_version) == 64);
static_assert(offsetof(SramDirectory, store_id) == 68);
static_assert(offsetof(SramDirectory, sector_map) == 72);
static_assert(offsetof(SramDirectory, checksum) == 1072);

// The one format_version that this store writes and mounts.
inline constexpr std::uint32_t format_version = 2;

// Header.
inline constexpr std::uint32_t magic = 0xAABBCCDD;
inline constexpr std::uint32_t magic_offset = 0x9400;
inline constexpr std::uint32_t bank_word_offset = magic_offset + sizeof(std::uint32_t);
inline constexpr std::uint32_t header_offset = magic_offset;
inline constexpr std::uint32_t header_length = 2 * sizeof(std::uint32_t);

// Directory banks, one record each, right behind the header.
inline constexpr std::uint32_t bank_count = 2;
inline constexpr std::uint32_t directory_length = sizeof(SramDirectory);
inline constexpr std::uint32_t bank_offset[bank_count] = {
    header_offset + header_length,
    header_offset + header_length + directory_length,
};

// Gap: pads the header and the banks out to whole 1024-byte units.
inline constexpr std::uint32_t gap_offset = bank_offset[1] + directory_length;
inline constexpr std::uint32_t gap_length = 912;

// Data area.
inline constexpr std::uint32_t data_area_offset = gap_offset + gap_length;
inline constexpr std::uint32_t store_end = data_area_offset + store_capacity;

static_assert(bank_word_offset == 0x9404);
static_assert(bank_offset[0] == 0x9408);
static_assert(bank_offset[1] == 0x983C);
static_assert(gap_offset == 0x9C70);
static_assert(data_area_offset == 0xA000 && data_area_offset == 40 * sector_size);
static_assert(store_end == 0x87000);

// The checksum covers the record up to, not including, its checksum field.
inline constexpr std::uint32_t checksum_word_count =
    offsetof(SramDirectory, checksum) / sizeof(std::uint32_t);
static_assert(checksum_word_count == 268);

// Sectors needed by a size of `size` bytes: size / 1024 rounded up, exact for every u32.
constexpr std::uint32_t sector_count(std::uint32_t size)
{
    return size / sector_size + (size % sector_size != 0 ? 1u : 0u);
}

// XRAM offset of the first byte of physical sector p (0 to 499).
constexpr std::uint32_t physical_sector_offset(std::uint32_t p)
{
    return data_area_offset + p * sector_size;
}

static_assert(physical_sector_offset(0) == 40960);
static_assert(physical_sector_offset(slot_count - 1) == 551936);

// XRAM offset of directory bank `bank`, for a bank number of 0 or 1.
constexpr std::uint32_t directory_bank_offset(std::uint32_t bank)
{
    return bank_offset[bank];
}

// The sum, modulo 2^32, of the 268 little-endian u32 words of bytes 0 to 1071 of the record.
inline std::uint32_t compute_checksum(const SramDirectory& directory)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&directory);
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < checksum_word_count; ++k) {
        std::uint32_t word;
        std::memcpy(&word, bytes + k * sizeof word, sizeof word);
        sum += word;
    }
    return sum;
}

// The header's u32 words, in the format's byte order whatever the host's.
inline std::uint32_t load_u32_le(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

inline void store_u32_le(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Sectors that 16 files of these sizes need together, without overflow: UINT32_MAX when more.
inline std::uint32_t total_sector_count(const std::uint32_t (&file_size)[file_count])
{
    std::uint64_t total = 0;
    for (std::uint32_t size : file_size)
        total += sector_count(size);
    return total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
}

// Sectors that the 16 files of the directory need together.
inline std::uint32_t total_sector_count(const SramDirectory& directory)
{
    return total_sector_count(directory.file_size);
}

// True when sector_map names every physical sector 0 to 499 exactly once.
inline bool sector_map_is_permutation(const SramDirectory& directory)
{
    bool named[slot_count] = {};
    for (std::uint16_t p : directory.sector_map) {
        if (p >= slot_count || named[p])
            return false;
        named[p] = true;
    }
    return true;
}

}  // namespace sramapp

#endif
