// The store's result codes in words, in one table for the file-level library and for sramctl.
//
// Each column is what one of them has always said, and each is pinned by its users: the
// library's in Error::message() ("writing file 5 at offset 1024: a device call failed (result
// 1)"), sramctl's in its messages and its documented exit statuses. Internal: not installed.
#ifndef FILES_RESULT_WORDS_H
#define FILES_RESULT_WORDS_H

#include <cstdint>

#include "sramapp/sramapp.h"

namespace sramfiles {

struct ResultWords {
    std::uint32_t code;
    // The file-level library's words; null for success, which it never gives as the store's
    // answer to anything (an Error without a failure says "no error").
    const char* library;
    // sramctl's words.
    const char* tool;
};

// One row for each result code of sramapp.h, then the row for any other code.
inline constexpr ResultWords result_words[] = {
    {SRAMAPP_OK, nullptr, "success"},
    {SRAMAPP_E_DEVICE, "a device call failed", "a device call failed"},
    {SRAMAPP_E_UNFORMATTED, "the store is not formatted", "the store is not formatted"},
    {SRAMAPP_E_CORRUPT, "the store is corrupt (bank word, directory checksum or directory)",
     "the store is corrupt"},
    {SRAMAPP_E_ARGUMENT, "the store refused an argument, or is not mounted",
     "an argument is out of range for the store or the file"},
    {SRAMAPP_E_FULL, "the store has no free sector left",
     "the store is full: no free sector is left for a copy-on-write write"},
    {SRAMAPP_E_MISMATCH, "the store id or format version differs from the one expected",
     "the store id or format version differs"},
};
// Any code not above.
inline constexpr ResultWords unknown_result_words{
    UINT32_MAX, "the store answered an unknown result", "an unknown result"};

// The row of `code`, or unknown_result_words for a code that sramapp.h does not name.
inline const ResultWords& words_of_result(std::uint32_t code)
{
    for (const ResultWords& row : result_words)
        if (row.code == code)
            return row;
    return unknown_result_words;
}

// The file-level library's words for the store's answer `code`.
inline const char* library_words(std::uint32_t code)
{
    const char* words = words_of_result(code).library;
    return words != nullptr ? words : unknown_result_words.library;
}

// sramctl's words for the result `code`.
inline const char* tool_words(std::uint32_t code)
{
    return words_of_result(code).tool;
}

}  // namespace sramfiles

#endif
