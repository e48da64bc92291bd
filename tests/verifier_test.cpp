// The power-cut verifier's bounded set: every cut point and every failing device call of a few
// seeded workloads, with zero losses. SRAMAPP_VERIFY_WORKLOADS and SRAMAPP_VERIFY_OPS run more.
// Also the choice of cut strategies by name, and workloads that keep to XRAM of their own when
// the simulator was given an image file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sim/quorsim.h"
#include "support/named_cases.h"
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
    // When refused, what the reason says.
    const char* says = "before, each-byte, last-bytes, random-subsets, second-cuts";
};

const char* const second_cuts_alone =
    "second-cuts cuts the power again after a first cut, and no strategy given makes one; add "
    "before, each-byte, last-bytes or random-subsets";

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
        EXPECT_NE(error.find(row.says), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CutsParsing,
    ::testing::Values(
        CutsCase{"before", true, verify::cut_before},
        CutsCase{"each-byte,second-cuts", true, verify::cut_each_byte | verify::cut_second},
        CutsCase{"random-subsets,last-bytes,random-subsets", true,
                 verify::cut_random_subsets | verify::cut_last_bytes},
        CutsCase{"all", true, verify::all_cuts}, CutsCase{"", false, 0},
        CutsCase{"before,", false, 0}, CutsCase{"each_byte", false, 0},
        CutsCase{"Before", false, 0}, CutsCase{"second-cuts", false, 0, second_cuts_alone},
        CutsCase{"second-cuts,second-cuts", false, 0, second_cuts_alone},
        CutsCase{"second-cuts,last-bytes", true, verify::cut_second | verify::cut_last_bytes}));

// A run proves only what it cuts: one that made no cut at all, or none of second-cuts, which
// cuts after one cut point in 61 (proofs.md), says so; the others leave nothing unproved.
struct UnprovedCase : NamedCase {
    std::uint32_t cuts;
    std::uint32_t operations;
    const char* says;  // the start of what is unproved; "": nothing
};

class UnprovedRuns : public ::testing::TestWithParam<UnprovedCase> {};

TEST_P(UnprovedRuns, SayWhatTheyDidNotCut)
{
    const UnprovedCase& row = GetParam();
    verify::Settings settings;
    settings.operations = row.operations;
    settings.cuts = row.cuts;
    const verify::Figures figures = verify::run(settings);
    EXPECT_EQ(figures.losses, 0u) << verify::describe(figures);
    const std::string unproved = verify::unproved(settings, figures);
    EXPECT_EQ(unproved.substr(0, std::strlen(row.says)), row.says) << unproved;
    EXPECT_EQ(unproved.empty(), *row.says == '\0') << unproved;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnprovedRuns,
    ::testing::Values(
        UnprovedCase{{"SecondCutsAlone"},
                     verify::cut_second,
                     40,
                     "no power cut was made, so nothing was proved against one"},
        UnprovedCase{{"SecondCutsAfterTooFewCutPoints"},
                     verify::cut_before | verify::cut_second,
                     1,
                     "second-cuts made no cut: it cuts after one cut point in 61, and there were "},
        UnprovedCase{
            {"SecondCutsAfterEnoughCutPoints"}, verify::cut_before | verify::cut_second, 40, ""},
        UnprovedCase{{"BeforeAloneAfterFewCutPoints"}, verify::cut_before, 1, ""}),
    case_name);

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

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

void set_environment(const char* name, const std::string& value)
{
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

Bytes contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own holding image.img: a whole XRAM image of a pattern no store writes.
class VerifierBesideAnImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("sramapp_verifier_test_" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        image = folder / "image.img";
        pattern.resize(quorsim_xram_size());
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<char>(i * 31 + 7);
        std::ofstream(image, std::ios::binary)
            .write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
    }
    void TearDown() override
    {
        quorsim_use_image(nullptr, 0);
        fs::remove_all(folder);
    }

    static void expect_a_clean_run()
    {
        verify::Settings settings;
        settings.workloads = 1;
        settings.operations = 10;
        const verify::Figures figures = verify::run(settings);
        EXPECT_EQ(figures.losses, 0u) << verify::describe(figures);
        EXPECT_EQ(figures.workloads, 1u);
        EXPECT_GT(figures.cut_points, 0u);
        EXPECT_NE(quorsim_xram(), nullptr);
    }

    fs::path folder;
    fs::path image;
    Bytes pattern;
};

// The simulator reads QUORSIM_IMAGE at its first call. Under CTest each case of this program is
// a process of its own, so that call is the verifier's; run all in one process, the simulator
// has started before and these cases check only that the verifier runs.
TEST_F(VerifierBesideAnImage, LeavesTheImageInTheEnvironmentUnchanged)
{
    set_environment("QUORSIM_IMAGE", image.string());
    expect_a_clean_run();
    EXPECT_EQ(contents(image), pattern);
}

TEST_F(VerifierBesideAnImage, CreatesNoImageWhereTheEnvironmentNamesAMissingFolder)
{
    const fs::path missing = folder / "missing";
    set_environment("QUORSIM_IMAGE", (missing / "x.img").string());
    expect_a_clean_run();
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(VerifierBesideAnImage, CreatesNoImageWhereTheEnvironmentNamesAMissingFile)
{
    const fs::path missing = folder / "x.img";
    set_environment("QUORSIM_IMAGE", missing.string());
    expect_a_clean_run();
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(VerifierBesideAnImage, LeavesAnImageGivenThroughTheControlHeaderUnchanged)
{
    ASSERT_EQ(quorsim_use_image(image.string().c_str(), 0), 0) << quorsim_last_error();
    expect_a_clean_run();
    EXPECT_EQ(contents(image), pattern);
}

}  // namespace
