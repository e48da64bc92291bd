// The power-cut verifier's bounded set: every cut point and every failing device call of a few
// seeded workloads, with zero losses. SRAMAPP_VERIFY_WORKLOADS and SRAMAPP_VERIFY_OPS run more.
// Also the choice of cut strategies by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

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

// Cutting only before each write's first byte checks each recorded write once, and without the
// second-cuts strategy no recovery commit is cut.
TEST(PowerCutVerifier, OnlyTheChosenStrategiesRun)
{
    verify::Settings settings;
    settings.workloads = 2;
    settings.operations = 20;
    settings.cuts = verify::cut_before;
    const verify::Figures figures = verify::run(settings);
    EXPECT_EQ(figures.losses, 0u) << verify::describe(figures);
    EXPECT_GT(figures.logged_writes, 0u);
    EXPECT_EQ(figures.cut_points, figures.logged_writes);
    EXPECT_EQ(figures.second_cuts, 0u);
}

struct CutsCase {
    const char* list;
    bool accepted;
    std::uint32_t cuts;  // when accepted
};

class CutsParsing : public ::testing::TestWithParam<CutsCase> {};

TEST_P(CutsParsing, TakesNamesFromTheTable)
{
    const CutsCase& row = GetParam();
    std::uint32_t cuts = 12345;
    std::string error;
    ASSERT_EQ(verify::parse_cuts(row.list, &cuts, &error), row.accepted) << error;
    if (row.accepted) {
        EXPECT_EQ(cuts, row.cuts);
    } else {
        EXPECT_EQ(cuts, 12345u);
        EXPECT_NE(error.find("before, each-byte, last-bytes, random-subsets, second-cuts"),
                  std::string::npos)
            << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CutsParsing,
    ::testing::Values(CutsCase{"before", true, verify::cut_before},
                      CutsCase{"each-byte,second-cuts", true,
                               verify::cut_each_byte | verify::cut_second},
                      CutsCase{"random-subsets,last-bytes,random-subsets", true,
                               verify::cut_random_subsets | verify::cut_last_bytes},
                      CutsCase{"all", true, verify::all_cuts}, CutsCase{"", false, 0},
                      CutsCase{"before,", false, 0}, CutsCase{"each_byte", false, 0},
                      CutsCase{"Before", false, 0}));

TEST(CutStrategies, EachHasANameAndALineOfHelp)
{
    const std::string help = verify::describe_cuts();
    std::uint32_t all = 0;
    for (const verify::CutStrategyInfo& row : verify::cut_strategies()) {
        EXPECT_NE(help.find(std::string("  ") + row.name + " "), std::string::npos) << help;
        EXPECT_NE(help.find(row.help), std::string::npos) << help;
        all |= row.bit;
    }
    EXPECT_EQ(all, verify::all_cuts);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 5);
}

}  // namespace
