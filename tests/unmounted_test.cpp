// A fresh process: before the first SramApp_Init every operation that needs a usable store
// refuses, and none of them calls the device.
#include <gtest/gtest.h>

#include <vector>

#include "sim/quorsim.h"
#include "sramapp/sramapp.h"

TEST(BeforeTheFirstInit, OperationsAreRefusedWithoutADeviceCall)
{
    quorsim_reset();
    std::vector<unsigned char> buffer(1024, 0xAA);
    EXPECT_EQ(SramApp_UpdateSect(0, buffer.data(), 1024, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Truncate(0, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Read(0, buffer.data(), 1024, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_fileRead(1, buffer.data(), 1024, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_fileRead(1, buffer.data(), 0, 0), SRAMAPP_OK);
    EXPECT_EQ(SramApp_Size(0), 0u);
    EXPECT_EQ(SramApp_Uninit(), SRAMAPP_OK);
    EXPECT_EQ(quorsim_call_count(), 0u);
    EXPECT_EQ(buffer, std::vector<unsigned char>(1024, 0xAA));

    // A slot limit that is refused does not make the store usable either.
    EXPECT_EQ(SramApp_Init(1, 1, 501), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(quorsim_call_count(), 0u);

    // The first SramApp_Init that returns 0 makes it usable.
    ASSERT_EQ(SramApp_Init(1, 1, 500), SRAMAPP_OK);
    EXPECT_EQ(SramApp_UpdateSect(0, buffer.data(), 1024, 0), SRAMAPP_OK);
    EXPECT_EQ(SramApp_Size(0), 1024u);
}
