/*
 * Turns a comma-separated line of fault settings into FaultSetting records. parse_fault_settings
 * cuts the line at its commas and hands each non-empty item to parse_item, which picks the kind
 * from the item's prefix or key and leaves the numbers to parse_unsigned and parse_result. A
 * helper that fails may leave a record half filled; that record is dropped with the list built so
 * far, so the caller gets a whole list or none.
 */
#include "sim/settings.h"

#include <cerrno>
#include <cstdlib>

#include "sim/quorsim.h"

namespace quorsim {
namespace {

bool parse_unsigned(const std::string& text, std::uint64_t* value)
{
    // strtoull by itself would take leading spaces, a sign or trailing text, so anything but
    // digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull never resets errno, so a stale error would otherwise look like an overflow.
    // 18446744073709551616, which is 2^64, sets ERANGE and is refused.
    errno = 0;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool parse_result(const std::string& text, std::int32_t* value)
{
    std::size_t digits = text.size();
    if (digits == 0 || text.find_first_not_of("-0123456789") != std::string::npos ||
        text.find('-', 1) != std::string::npos)
        return false;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    // A lone "-" passes the character check above, converts to 0 and is refused here together with
    // a written 0.
    if (errno != 0 || parsed == 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<std::int32_t>(parsed);
    return true;
}

bool entry_named(const std::string& name, std::int32_t* entry)
{
    for (std::int32_t i = 0; i < 4; ++i) {
        if (name == quorsim_entry_names[i]) {
            *entry = i;
            return true;
        }
    }
    return false;
}

bool parse_item(const std::string& item, FaultSetting* setting)
{
    // This form has no '=', so it must be matched before the search for one: "disk-full@3" gives a
    // failing write with count 3.
    const std::string disk_full = "disk-full@";
    if (item.compare(0, disk_full.size(), disk_full) == 0) {
        setting->kind = FaultSetting::fail;
        setting->entry = QUORSIM_WRITE;
        setting->result = QUORSIM_NO_IMAGE;
        setting->no_space = true;
        return parse_unsigned(item.substr(disk_full.size()), &setting->count) &&
               setting->count != 0 && setting->count <= UINT32_MAX;
    }
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string key = item.substr(0, equals);
    std::string value = item.substr(equals + 1);

    if (key == "busy") {
        setting->kind = FaultSetting::busy;
        if (value == "always") {
            setting->count = UINT32_MAX;
            return true;
        }
        // UINT32_MAX already means "always", so 4294967294 is the largest number taken; 0 is
        // accepted.
        return parse_unsigned(value, &setting->count) && setting->count < UINT32_MAX;
    }
    if (key == "power-cut") {
        setting->kind = FaultSetting::power_cut;
        return parse_unsigned(value, &setting->count);
    }
    const std::size_t at = key.find('@');
    if (at == std::string::npos)
        return false;
    setting->kind = FaultSetting::fail;
    if (!entry_named(key.substr(0, at), &setting->entry))
        return false;
    if (!parse_unsigned(key.substr(at + 1), &setting->count) || setting->count == 0 ||
        setting->count > UINT32_MAX)
        return false;
    const std::string store_suffix = "+store";
    // "write@2=-5+store" has count 2, loses its suffix here and gives result -5. A bare "+store"
    // is not longer than the suffix, so it stays whole and parse_result refuses its '+'.
    if (value.size() > store_suffix.size() &&
        value.compare(value.size() - store_suffix.size(), store_suffix.size(), store_suffix) == 0) {
        if (setting->entry != QUORSIM_WRITE)
            return false;
        setting->store_anyway = true;
        value.resize(value.size() - store_suffix.size());
    }
    return parse_result(value, &setting->result);
}

}  // namespace

bool parse_fault_settings(const std::string& text, std::vector<FaultSetting>* settings,
                          std::string* error)
{
    std::vector<FaultSetting> parsed;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Empty items are skipped: "busy=2,,power-cut=100," yields two settings, and an empty line
        // yields an empty list and success.
        if (!item.empty()) {
            FaultSetting setting{};
            if (!parse_item(item, &setting)) {
                *error = "bad fault setting '" + item +
                         "': expected busy=N|always, open@N=R, read@N=R, write@N=R[+store], "
                         "close@N=R, disk-full@N or power-cut=N (N counting from 1, R a nonzero "
                         "integer)";
                return false;
            }
            parsed.push_back(setting);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *settings = std::move(parsed);
    return true;
}

}  // namespace quorsim
