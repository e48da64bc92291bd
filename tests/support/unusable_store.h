// What a store that is not usable, before the first SramApp_Init that returned 0 or after a
// failed one, answers to every operation.
#ifndef TESTS_SUPPORT_UNUSABLE_STORE_H
#define TESTS_SUPPORT_UNUSABLE_STORE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "support/pattern.h"

// Every operation that needs a usable store refuses with 4, SramApp_fileRead of nothing and
// SramApp_Uninit answer 0, every size is 0; none of them calls the device or touches the
// caller's buffer. Empties the simulator's call log first.
inline void expect_every_operation_refused()
{
    quorsim_clear_log();
    Bytes buffer(1024, 0xAA);
    const Bytes untouched = buffer;
    EXPECT_EQ(SramApp_UpdateSect(0, buffer.data(), 1024, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Truncate(0, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Sync(), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_Read(0, buffer.data(), 1024, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_fileRead(1, buffer.data(), 1024, 0), SRAMAPP_E_ARGUMENT);
    EXPECT_EQ(SramApp_fileRead(1, buffer.data(), 0, 0), SRAMAPP_OK);
    for (std::uint32_t i = 0; i < sramapp::file_count; ++i) {
        EXPECT_EQ(SramApp_Size(i), 0u) << "file " << i;
    }
    EXPECT_EQ(SramApp_Uninit(), SRAMAPP_OK);
    EXPECT_EQ(quorsim_call_count(), 0u);
    EXPECT_EQ(buffer, untouched);
}

#endif
