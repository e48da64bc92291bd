// The committed fuzz corpus through the fuzz target and its oracle in a build without libFuzzer:
// each input a test of its own, named after its file. The oracle requires, among the rest, that
// every mount answers what the tools' model of a stored store says of the XRAM bytes; a check
// that fails ends the test's process, naming the check and the input's operation. The corpus holds
// every made seed with the bytes that make_seeds writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> corpus_files()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

// The bytes of the corpus file `name`; false when it cannot be read.
bool read_input(const std::string& name, Bytes* bytes)
{
    std::ifstream file(std::filesystem::path(FUZZ_CORPUS) / name, std::ios::binary);
    if (!file)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

TEST_P(Corpus, InputPassesTheOracle)
{
    Bytes input;
    ASSERT_TRUE(read_input(GetParam(), &input));
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Corpus, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                             return row.param;
                         });

// make_seeds refreshes the committed seeds (docs/proofs.md); a seed added to it, or changed, and
// not written into the corpus fails here, named.
TEST(Corpus, HoldsTheSeeds)
{
    for (const fuzz::MadeSeed& seed : fuzz::made_seeds()) {
        const Bytes made = seed.bytes();
        Bytes committed;
        if (!read_input(seed.name, &committed)) {
            ADD_FAILURE() << "the corpus lacks the made seed " << seed.name;
            continue;
        }
        if (committed == made)
            continue;
        const auto at =
            std::mismatch(made.begin(), made.end(), committed.begin(), committed.end()).first;
        ADD_FAILURE() << "the corpus file " << seed.name << " (" << committed.size()
                      << " bytes) is not what make_seeds writes (" << made.size()
                      << " bytes): they differ from byte " << (at - made.begin()) << " on";
    }
}

}  // namespace
