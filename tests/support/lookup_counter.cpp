// Stands in for the system's symbol lookup, dlsym, in the test program, which takes precedence
// over the C library's for every caller in the process, QLibrary::resolve included. Records the
// names of QuorApi's entry points and hands every lookup on to the C library's dlsym.
#include "support/lookup_counter.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace {

using LookupFn = void* (*)(void*, const char*);

// The C library's dlsym, found by version: dlvsym does not go through dlsym itself. The version
// names the symbol has carried on the platforms this runs on, newest first.
LookupFn system_lookup()
{
    static const LookupFn lookup = [] {
        for (const char* version : {"GLIBC_2.34", "GLIBC_2.2.5", "GLIBC_2.0"}) {
            if (void* found = dlvsym(RTLD_NEXT, "dlsym", version))
                return reinterpret_cast<LookupFn>(found);
        }
        return LookupFn{nullptr};
    }();
    return lookup;
}

std::mutex names_lock;
std::vector<std::string>& names()
{
    static std::vector<std::string> recorded;
    return recorded;
}

}  // namespace

std::vector<std::string> quorapi_lookups()
{
    const std::lock_guard<std::mutex> hold(names_lock);
    return names();
}

void reset_lookups()
{
    const std::lock_guard<std::mutex> hold(names_lock);
    names().clear();
}

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle, const char* name)
{
    if (name != nullptr && std::strncmp(name, "Quor", 4) == 0) {
        const std::lock_guard<std::mutex> hold(names_lock);
        names().emplace_back(name);
    }
    return system_lookup()(handle, name);
}
