// Stands in for the system's symbol lookup, dlsym, in the test program, which takes precedence
// over the C library's for every caller in the process, QLibrary::resolve included. Records the
// names of QuorApi's entry points and hands every lookup on to the C library's dlsym.
#include "support/lookup_counter.h"

#include <dlfcn.h>

#include <mutex>

namespace {

using LookupFn = void* (*)(void*, const char*);

// The sanitizers' run-times look up the functions they stand in for through dlsym before they
// are set up themselves, so this stand-in and what it calls on every lookup are built without
// them, and the calls it forwards reach the C library without any work of its own.
#define WITHOUT_SANITIZERS __attribute__((no_sanitize("address", "undefined")))

// The C library's dlsym, found by version: dlvsym does not go through dlsym itself. The version
// names the symbol has carried on the platforms this runs on, newest first.
WITHOUT_SANITIZERS LookupFn system_lookup()
{
    static LookupFn lookup = nullptr;  // the same value whoever finds it first
    static const char* const versions[] = {"GLIBC_2.34", "GLIBC_2.2.5", "GLIBC_2.0"};
    for (const char* version : versions) {
        if (lookup != nullptr)
            break;
        lookup = reinterpret_cast<LookupFn>(dlvsym(RTLD_NEXT, "dlsym", version));
    }
    return lookup;
}

WITHOUT_SANITIZERS bool names_an_entry_point(const char* name)
{
    return name[0] == 'Q' && name[1] == 'u' && name[2] == 'o' && name[3] == 'r';
}

std::mutex names_lock;
std::vector<std::string>& names()
{
    static std::vector<std::string> recorded;
    return recorded;
}

void record(const char* name)
{
    const std::lock_guard<std::mutex> hold(names_lock);
    names().emplace_back(name);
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

// A lookup with RTLD_NEXT is answered as if this program had asked: right for the sanitizers'
// run-times, which are linked into the program, and no other caller in these tests asks so.
extern "C" __attribute__((visibility("default"))) WITHOUT_SANITIZERS void* dlsym(void* handle,
                                                                                 const char* name)
{
    if (names_an_entry_point(name))
        record(name);
    return system_lookup()(handle, name);
}
