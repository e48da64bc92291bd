// A fresh process whose loader search path starts out without QuorApi: nothing is loaded at
// start-up, transfers fail with 1 while the library is absent, and the first transfer after it
// appears loads it, opens, transfers and closes once each.
#include <gtest/gtest.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/io/sram.h"
#include "sim/quorsim.h"

namespace {

namespace fs = std::filesystem;

const fs::path search_dir = SEARCH_DIR;
const fs::path installed = search_dir / fs::path(SIMULATOR_FILE).filename();

// The simulator as the process has it loaded now, or null; a handle the caller releases.
void* loaded_simulator()
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetModuleHandleA(installed.filename().string().c_str()));
#else
    return dlopen(installed.filename().c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
}

void release(void* handle)
{
#if !defined(_WIN32)
    dlclose(handle);
#else
    (void)handle;  // GetModuleHandle takes no reference
#endif
}

template <typename Fn>
Fn simulator_function(void* handle, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name)));
#else
    return reinterpret_cast<Fn>(dlsym(handle, name));
#endif
}

TEST(Binding, LoadsQuorApiOnFirstUseAndRetriesWhileItIsAbsent)
{
#if !defined(_WIN32)
    // Set by support/no_installed_quorapi.sh, which runs this program, where it could not hide
    // a QuorApi that the machine has installed.
    if (const char* why = std::getenv("QUORAPI_NOT_HIDDEN"))
        GTEST_SKIP() << why;
#endif
    // The directory must exist before the first load: the loader notes a missing search
    // directory once and never looks into it again. The build creates it.
    ASSERT_TRUE(fs::is_directory(search_dir));
    fs::remove(installed);
    QMutexLocker lock(&exclusive_sram_access);
    unsigned char buffer[8] = {};

    // Static construction loaded nothing.
    ASSERT_EQ(loaded_simulator(), nullptr);

    // Absent: every transfer fails with 1; Init and Uninit do not need the library.
    EXPECT_EQ(sram.Init(), 0);
    EXPECT_EQ(sram.Read(buffer, 8, 37888), 1);
    EXPECT_EQ(sram.Write(buffer, 8, 37888), 1);
    EXPECT_EQ(sram.Uninit(), 0);
    EXPECT_EQ(loaded_simulator(), nullptr);

    // Present: the next transfer tries again, loads it and makes one bracket.
    fs::copy_file(SIMULATOR_FILE, installed);
    EXPECT_EQ(sram.Read(buffer, 8, 37888), 0);
    void* simulator = loaded_simulator();
    ASSERT_NE(simulator, nullptr);
    auto call_count = simulator_function<uint32_t (*)()>(simulator, "quorsim_call_count");
    auto call = simulator_function<int (*)(uint32_t, QuorSimCall*)>(simulator, "quorsim_call");
    ASSERT_NE(call_count, nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call_count(), 3u);
    const std::int32_t entries[] = {QUORSIM_OPEN, QUORSIM_READ, QUORSIM_CLOSE};
    for (uint32_t i = 0; i < 3; ++i) {
        QuorSimCall logged{};
        call(i, &logged);
        EXPECT_EQ(logged.entry, entries[i]);
        EXPECT_EQ(logged.result, 0);
    }

    // Bound: the next transfer goes straight to the library.
    EXPECT_EQ(sram.Write(buffer, 8, 37888), 0);
    EXPECT_EQ(call_count(), 6u);
    release(simulator);
}

}  // namespace
