// What the marks of both systems share: which XRAM they are about, and which processes are
// sramctl.
#include "platform/io/store_owners.h"

#include <cctype>

#include "platform/io/quorapi.h"

namespace Platform {
namespace IO {
namespace StoreOwners {

Xram Xram::reached_by(const void* xram_name_entry_point)
{
    if (xram_name_entry_point == nullptr)
        return Xram{};
    const auto xram_name =
        reinterpret_cast<Quor::XramNameFn>(const_cast<void*>(xram_name_entry_point));
    const char* name = xram_name();
    if (name == nullptr)
        return Xram{0, false};
    return named(name);
}

Xram Xram::named(const char* name)
{
    // FNV-1a over the name's bytes, folded to 24 bits; 0 stays the device's.
    std::uint32_t hash = 2166136261u;
    for (const char* c = name; *c != '\0'; ++c) {
        hash ^= static_cast<unsigned char>(*c);
        hash *= 16777619u;
    }
    const std::uint32_t key = (hash ^ (hash >> 24)) & 0xFFFFFFu;
    return Xram{key == 0 ? 1u : key, true};
}

std::string application_words(const Process& holder)
{
    return describe(holder) +
           " has the store mounted: one application at a time owns the store, and it is that "
           "process until it ends";
}

bool is_service_tool(const Process& process)
{
    std::string name;
    for (char c : process.name)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "sramctl" || name == "sramctl.exe";
}

}  // namespace StoreOwners
}  // namespace IO
}  // namespace Platform
