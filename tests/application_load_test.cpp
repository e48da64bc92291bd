// A fresh process whose application loads QuorApi through a QLibrary of its own before the
// store's first transfer, and unloads it again afterwards. Qt shares one loaded-library record
// between every QLibrary of the same name, so the store's binding must hold a load of its own:
// otherwise the application's unload would unmap QuorApi under the store's entry points. The
// QuorApi here is one the system really unmaps when its last reference goes.
#include <gtest/gtest.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "sramapp/sramapp.h"

namespace {

const QString library_name = QStringLiteral("QuorApi");

// Whether the stand-in is mapped into the process now, asked of the system itself.
bool mapped()
{
#if defined(_WIN32)
    return GetModuleHandleA("QuorApi.dll") != nullptr;
#else
    static const std::string file = std::filesystem::canonical(UNLOADABLE_FILE).string();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(file) != std::string::npos)
            return true;
    }
    return false;
#endif
}

// The entry point calls the mapped stand-in has received since it was mapped.
std::uint32_t calls_received()
{
    using CountFn = std::uint32_t (*)();
#if defined(_WIN32)
    HMODULE module = GetModuleHandleA("QuorApi.dll");  // takes no reference
    auto count = reinterpret_cast<CountFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "unloadable_quorapi_calls")));
    return count();
#else
    void* handle = dlopen(UNLOADABLE_FILE, RTLD_NOW | RTLD_NOLOAD);
    auto count = reinterpret_cast<CountFn>(dlsym(handle, "unloadable_quorapi_calls"));
    const std::uint32_t calls = count();
    dlclose(handle);
    return calls;
#endif
}

TEST(ApplicationsOwnLoadOfQuorApi, ItsUnloadLeavesTheStoreBound)
{
    // The stand-in really goes when its last reference does.
    {
        QLibrary probe(library_name);
        ASSERT_TRUE(probe.load()) << probe.errorString().toStdString();
        ASSERT_TRUE(mapped());
        probe.unload();
        ASSERT_FALSE(mapped());
    }

    QLibrary application_library(library_name);
    ASSERT_TRUE(application_library.load());
    // Four writes, each opened and closed.
    ASSERT_EQ(SramApp_Init(1, 0, 500), SRAMAPP_OK);
    const std::uint32_t after_format = calls_received();
    EXPECT_EQ(after_format, 12u);

    application_library.unload();
    ASSERT_TRUE(mapped()) << "QuorApi was unmapped under the store's binding";
    // The mount's two reads reach the same mapping, which still counts the format's calls.
    EXPECT_EQ(SramApp_Init(0, 0, 500), SRAMAPP_OK);
    EXPECT_EQ(calls_received(), after_format + 6);
    EXPECT_TRUE(mapped());
}

}  // namespace
