#include "sim/settings.h"

#include <cerrno>
#include <cstdlib>

namespace quorsim {
namespace {

// The length of the run of characters of `set` at `at` in `item`; 0 when there is none.
std::size_t run_of(const std::string& item, std::size_t at, const char* set)
{
    const std::size_t end = item.find_first_not_of(set, at);
    return (end == std::string::npos ? item.size() : end) - at;
}

bool parse_count(const std::string& digits, std::uint64_t* value)
{
    errno = 0;
    *value = std::strtoull(digits.c_str(), nullptr, 10);
    return errno == 0;
}

bool parse_result(const std::string& text, std::int32_t* value)
{
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<std::int32_t>(parsed);
    return true;
}

// Whether `item` has the form `form`, its N within the form's range; the setting it arms in
// *setting.
bool matches(const FaultForm& form, const std::string& item, FaultSetting* setting)
{
    bool has_n = false;
    bool has_r = false;
    std::size_t at = 0;
    for (const char* p = form.syntax; *p != '\0'; ++p) {
        if (*p == 'N') {
            const std::size_t length = run_of(item, at, "0123456789");
            if (length == 0 || !parse_count(item.substr(at, length), &setting->count))
                return false;
            has_n = true;
            at += length;
        } else if (*p == 'R') {
            const std::size_t sign = at < item.size() && item[at] == '-' ? 1 : 0;
            const std::size_t length = run_of(item, at + sign, "0123456789");
            if (length == 0 || !parse_result(item.substr(at, sign + length), &setting->result))
                return false;
            has_r = true;
            at += sign + length;
        } else {
            if (at >= item.size() || item[at] != *p)
                return false;
            ++at;
        }
    }
    if (at != item.size())
        return false;
    if (!has_n)
        setting->count = form.most_n;
    if (setting->count < form.least_n || setting->count > form.most_n)
        return false;
    setting->kind = form.kind;
    setting->entry = form.entry;
    if (!has_r)
        setting->result = form.result_without_r;
    return true;
}

bool parse_item(const std::string& item, FaultSetting* setting)
{
    for (const FaultForm& form : fault_forms) {
        FaultSetting parsed{};
        if (matches(form, item, &parsed)) {
            *setting = parsed;
            return true;
        }
    }
    return false;
}

// The forms, for the error text: "a, b or c".
std::string every_form()
{
    std::string forms;
    const std::size_t count = sizeof fault_forms / sizeof fault_forms[0];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            forms += i + 1 == count ? " or " : ", ";
        forms += fault_forms[i].syntax;
    }
    return forms;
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
        if (!item.empty()) {
            FaultSetting setting{};
            if (!parse_item(item, &setting)) {
                *error = "bad fault setting '" + item + "': expected " + every_form() +
                         " (N counting from 1 after @, R an integer)";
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
