// A stored store, read and never changed: what the header and the two directory banks say, as
// the format (directory.h) lays them out, judged by the one mount rule (mount_rule.h).
//
// It is built over XRAM bytes laid out from header_offset on (an image, a dump, a saved region,
// the one device read of the header and both banks), or over the two reads of a mount: the
// header, then the directory of the bank that its bank word names. Everything a tool, the
// power-cut verifier or the fuzz oracle says about a stored store comes from here: the header's
// words, the current and the other directory, the verdict for a store id, what is wrong with a
// sector map, who owns each physical sector, the sectors that the committed directory uses, and
// the figures of its files (used and unused sectors, the largest file).
//
// Internal to the project: nothing here is exported, and the library's mount uses only
// StoredHeader, which neither allocates nor reads.
#ifndef SRAMAPP_STORED_STORE_H
#define SRAMAPP_STORED_STORE_H

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "sramapp/directory.h"
#include "sramapp/mount_rule.h"

namespace sramapp {

// The header and both banks lie back to back from header_offset: the bytes of one read that
// gives a whole stored directory state.
inline constexpr std::uint32_t header_and_banks_length = gap_offset - header_offset;
static_assert(header_and_banks_length == header_length + bank_count * directory_length);

// The header's two words.
struct StoredHeader {
    std::uint32_t magic_word = 0;
    std::uint32_t bank_word = 0;

    // From the header_length bytes at header_offset.
    static StoredHeader from_bytes(const unsigned char* header)
    {
        return {load_u32_le(header + (magic_offset - header_offset)),
                load_u32_le(header + (bank_word_offset - header_offset))};
    }

    bool has_magic() const { return magic_word == magic; }
    bool bank_word_valid() const { return bank_word < bank_count; }
    // The rule's first step: accepted when the magic is there and the bank word names a bank.
    MountVerdict verdict() const { return judge_header(magic_word, bank_word); }
    // A bank word that a mount acts on: the current directory lies in the bank it names.
    bool names_current_bank() const { return verdict().accepted(); }
    // The bank that does not hold the current directory, for a header that names one.
    std::uint32_t other_bank() const { return bank_count - 1 - bank_word; }
};

// What is wrong with a sector map, which a directory this store wrote never has.
struct SectorMapProblems {
    std::vector<std::uint32_t> duplicated;    // physical sectors named by more than one slot
    std::vector<std::uint32_t> missing;       // physical sectors named by no slot
    std::vector<std::uint32_t> out_of_range;  // slots naming a sector past the data area

    bool none() const { return duplicated.empty() && missing.empty() && out_of_range.empty(); }
};

// Each physical sector's place in a directory's files: its file and slot, or none.
struct SectorOwner {
    int file = -1;  // 0 to 15, or -1 when no file's run names the sector
    int slot = -1;  // the slot of that run that names it

    bool free() const { return file < 0; }
};

// Each list in the order of the slots: a duplicated sector once, where a slot names it the second
// time.
inline SectorMapProblems sector_map_problems(const SramDirectory& directory)
{
    SectorMapProblems problems;
    std::array<std::uint32_t, slot_count> named{};
    for (std::uint32_t s = 0; s < slot_count; ++s) {
        const std::uint16_t p = directory.sector_map[s];
        if (p >= slot_count)
            problems.out_of_range.push_back(s);
        else if (named[p]++ == 1)
            problems.duplicated.push_back(p);
    }
    for (std::uint32_t p = 0; p < slot_count; ++p) {
        if (named[p] == 0)
            problems.missing.push_back(p);
    }
    return problems;
}

// The owner of each physical sector: the runs of files 0 to 15 lie back to back from slot 0.
// Slots past the map and sectors past the data area are left out, so that a directory that the
// mount refuses still gives an answer; where a sector is named twice, the later slot owns it.
inline std::array<SectorOwner, slot_count> sector_owners(const SramDirectory& directory)
{
    std::array<SectorOwner, slot_count> owners{};
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        for (std::uint32_t k = 0; k < sector_count(directory.file_size[i]) && slot < slot_count;
             ++k, ++slot) {
            const std::uint16_t p = directory.sector_map[slot];
            if (p < slot_count)
                owners[p] = {static_cast<int>(i), static_cast<int>(slot)};
        }
    }
    return owners;
}

// The physical sectors that the files of `directory` use.
inline std::bitset<slot_count> used_sectors(const SramDirectory& directory)
{
    std::bitset<slot_count> used;
    const std::uint32_t count = total_sector_count(directory);
    for (std::uint32_t s = 0; s < count && s < slot_count; ++s) {
        if (directory.sector_map[s] < slot_count)
            used.set(directory.sector_map[s]);
    }
    return used;
}

// What a directory's sizes say of the store as a whole: the figures that ls and map show, and
// that the file library answers for its working sizes (usedSectors()).
//
// They count the sectors that files take and those that none takes, from the sizes alone. That
// is not the room a write has: the store frees no sector before a commit (copy-on-write keeps
// every sector that a write replaces, or a removal or a shrink gives up, until then), so the
// sectors that writes may still take before the next commit follow from the sector writes since
// the last commit and the slot limit of the mount, which no stored directory holds; the file
// library counts those (files/tracked_store.h, freeSectors()).
struct FileFigures {
    // The files' sector counts summed: the slots of their runs. More than 500 only for the sizes
    // of a directory that the mount refuses (at most 16 times 4,194,304).
    std::uint32_t used_sectors = 0;
    // The physical sectors of the data area that no file takes: 500 less used_sectors, 0 when
    // the sizes need more.
    std::uint32_t unused_sectors = slot_count;
    // The largest file: its index (the lowest of equals; 0 when every file is empty) and its
    // size in bytes.
    std::uint32_t largest_file = 0;
    std::uint32_t largest_size = 0;
};

inline FileFigures file_figures(const std::uint32_t (&file_size)[file_count])
{
    FileFigures figures;
    figures.used_sectors = total_sector_count(file_size);
    figures.unused_sectors =
        figures.used_sectors < slot_count ? slot_count - figures.used_sectors : 0;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        if (file_size[i] > figures.largest_size) {
            figures.largest_file = i;
            figures.largest_size = file_size[i];
        }
    }
    return figures;
}

class StoredStore {
public:
    // Over the header_and_banks_length bytes at `from_header`, laid out as XRAM from
    // header_offset on (an image, a dump or a saved region holds them all). The current and the
    // other directory are there when the header names a bank.
    static StoredStore over_xram(const unsigned char* from_header)
    {
        StoredStore stored(StoredHeader::from_bytes(from_header));
        if (stored.header_.names_current_bank()) {
            stored.current_ = bank_at(from_header, stored.header_.bank_word);
            stored.other_ = bank_at(from_header, stored.header_.other_bank());
        }
        return stored;
    }

    // Over the two reads of a mount: the header, and, when it names a bank, that bank's
    // directory. Without the other bank.
    static StoredStore over_reads(const StoredHeader& header, const SramDirectory& current)
    {
        StoredStore stored(header);
        if (header.names_current_bank())
            stored.current_ = current;
        return stored;
    }

    const StoredHeader& header() const { return header_; }

    // The directory of the bank that the bank word names: there exactly when the header names
    // one. Asked for where there is none, it throws std::bad_optional_access.
    bool has_current() const { return current_.has_value(); }
    const SramDirectory& current() const { return current_.value(); }
    // The directory of the other bank, from bytes that hold both banks; likewise.
    bool has_other() const { return other_.has_value(); }
    const SramDirectory& other() const { return other_.value(); }

    // What a mount that expects `store_id` answers, every device call succeeding: the header's
    // step, and for a header that it accepts the directory's.
    MountVerdict verdict(std::uint32_t store_id) const
    {
        const MountVerdict header = header_.verdict();
        return header.accepted() ? judge_directory(current(), store_id) : header;
    }
    // The rule's directory step for the other bank: whether it would mount in its place.
    MountVerdict other_verdict(std::uint32_t store_id) const
    {
        return judge_directory(other(), store_id);
    }

    // The store id that the current directory holds, when there is one.
    std::optional<std::uint32_t> held_store_id() const
    {
        return has_current() ? std::optional<std::uint32_t>(current().store_id) : std::nullopt;
    }

    // Details of the current directory, for people; each expects has_current().
    std::uint32_t computed_checksum() const { return compute_checksum(current()); }
    bool checksum_valid() const { return computed_checksum() == current().checksum; }
    // The bank in use: the one whose directory a mount takes, as the bank word names it.
    std::uint32_t bank_in_use() const { return header_.bank_word; }
    FileFigures figures() const { return file_figures(current().file_size); }
    std::uint32_t total_sectors() const { return figures().used_sectors; }
    bool sizes_fit() const { return total_sectors() <= slot_count; }
    SectorMapProblems sector_map_problems() const
    {
        return sramapp::sector_map_problems(current());
    }
    std::array<SectorOwner, slot_count> sector_owners() const
    {
        return sramapp::sector_owners(current());
    }
    // The physical sectors that the committed directory gives to files; none without a
    // current directory.
    std::bitset<slot_count> committed_sectors() const
    {
        return has_current() ? used_sectors(current()) : std::bitset<slot_count>{};
    }

private:
    explicit StoredStore(const StoredHeader& header)
        : header_(header)
    {
    }

    static SramDirectory bank_at(const unsigned char* from_header, std::uint32_t bank)
    {
        SramDirectory directory;
        std::memcpy(&directory, from_header + (directory_bank_offset(bank) - header_offset),
                    sizeof directory);
        return directory;
    }

    StoredHeader header_;
    std::optional<SramDirectory> current_;
    std::optional<SramDirectory> other_;
};

}  // namespace sramapp

#endif
