// A fresh process: before the first SramApp_Init every operation that needs a usable store
// refuses, and none of them calls the device.
#include <gtest/gtest.h>

#include "support/unusable_store.h"

TEST(BeforeTheFirstInit, EveryOperationIsRefusedWithoutADeviceCall)
{
    quorsim_reset();
    expect_every_operation_refused();

    // A slot limit that is refused does not make the store usable either, and calls nothing.
    EXPECT_EQ(SramApp_Init(1, 1, 501), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(quorsim_call_count(), 0u);
    expect_every_operation_refused();

    // The first SramApp_Init that returns 0 makes it usable.
    ASSERT_EQ(SramApp_Init(1, 1, 500), SRAMAPP_OK);
    const Bytes sector(1024, 0xAA);
    EXPECT_EQ(SramApp_UpdateSect(0, sector.data(), 1024, 0), SRAMAPP_OK);
    EXPECT_EQ(SramApp_Size(0), 1024u);
}
