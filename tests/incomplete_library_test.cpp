// A fresh process whose QuorApi lacks QuorWriteXRAM: the device object calls none of its entry
// points, unloads it again, and loads and looks it up anew at the next transfer.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QMutexLocker>

#include <cstdlib>
#include <string>

#include "platform/io/sram.h"

namespace {

int loads()
{
    const char* value = std::getenv("INCOMPLETE_QUORAPI_LOADS");
    return value ? std::atoi(value) : 0;
}

bool loaded()
{
    void* handle = dlopen("libQuorApi.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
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

    EXPECT_EQ(std::getenv("INCOMPLETE_QUORAPI_CALLED"), nullptr);
}

}  // namespace
