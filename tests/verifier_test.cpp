// The power-cut verifier's bounded set: every cut point and every failing device call of a few
// seeded workloads, with zero losses. SRAMAPP_VERIFY_WORKLOADS and SRAMAPP_VERIFY_OPS run more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "tools/verify/verifier.h"

namespace {

std::uint32_t setting(const char* name, std::uint32_t fallback)
{
    const char* value = std::getenv(name);
    return value ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

TEST(PowerCutVerifier, LosesNothing)
{
    verify::Settings settings;
    settings.seed = 1;
    settings.workloads = setting("SRAMAPP_VERIFY_WORKLOADS", 4);
    settings.operations = setting("SRAMAPP_VERIFY_OPS", 40);
    const verify::Figures figures = verify::run(settings);
    std::cout << verify::describe(figures);
    EXPECT_EQ(figures.losses, 0u) << verify::describe(figures);
    EXPECT_EQ(figures.workloads, settings.workloads);
    EXPECT_GT(figures.cut_points, 10000u);
    EXPECT_GT(figures.second_cuts, 0u);
    EXPECT_GT(figures.fault_points, 100u);
}

}  // namespace
