// A fresh process whose QuorApi lacks QuorWriteXRAM: the device object calls none of its entry
// points, unloads it again, and loads and looks it up anew at the next transfer.
#include <gtest/gtest.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <QMutexLocker>

#include <cstdlib>
#include <string>

#include "platform/io/sram.h"
#include "support/environment.h"

namespace {

int loads()
{
    return read_variable("INCOMPLETE_QUORAPI_LOADS");
}

bool loaded()
{
#if defined(_WIN32)
    return GetModuleHandleA("QuorApi.dll") != nullptr;
#else
    void* handle = dlopen("libQuorApi.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
#endif
}

TEST(IncompleteLibrary, IsRefusedUnloadedAndTriedAgain)
{
    QMutexLocker lock(&exclusive_sram_access);
    unsigned char buffer[8] = {};

    EXPECT_EQ(sram.Read(buffer, 8, 37888), 1);
    EXPECT_EQ(loads(), 1);
    EXPECT_FALSE(loaded());

    EXPECT_EQ(sram.Write(buffer, 8, 37888), 1);
    EXPECT_EQ(loads(), 2);
    EXPECT_FALSE(loaded());

    EXPECT_EQ(read_variable("INCOMPLETE_QUORAPI_CALLED"), 0);
}

}  // namespace
