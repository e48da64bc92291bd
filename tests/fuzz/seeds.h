// The fuzz target's made seeds: each a name, its file's name in the corpus, and the function that
// builds its bytes (tests/fuzz/fuzz_input.h) from stores that the library itself writes on the
// simulator. make_seeds writes them into a corpus folder; fuzz_corpus_test requires the committed
// corpus to hold each with exactly these bytes.
#ifndef TESTS_FUZZ_SEEDS_H
#define TESTS_FUZZ_SEEDS_H

#include <vector>

namespace fuzz {

struct MadeSeed {
    const char* name;
    // Runs the library on the simulator, whose XRAM it first sets to memory and resets. Throws
    // std::runtime_error when the library refuses a call that the seed needs.
    std::vector<unsigned char> (*bytes)();
};

// Every made seed, in the order make_seeds writes them.
const std::vector<MadeSeed>& made_seeds();

}  // namespace fuzz

#endif
