// The committed fuzz corpus through the fuzz target and its oracle in a build without libFuzzer:
// each input a test of its own, named after its file. The oracle requires, among the rest, that
// every mount answers what the tools' model of a stored store says of the XRAM bytes; a check
// that fails ends the test's process, naming the check and the input's operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> corpus_files()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, InputPassesTheOracle)
{
    std::ifstream file(std::filesystem::path(FUZZ_CORPUS) / GetParam(), std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Corpus, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                             return row.param;
                         });

TEST(Corpus, HoldsTheSeeds)
{
    EXPECT_GE(corpus_files().size(), 20u);
}

}  // namespace
