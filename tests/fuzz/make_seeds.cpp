// Writes the fuzz target's made seeds (tests/fuzz/seeds.h) into the corpus folder given, which it
// makes, parents included, when it is missing, and names each file it wrote. Other files in the
// folder stay as they are.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "tests/fuzz/seeds.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make_seeds: cannot make %s: %s\n", folder.string().c_str(),
                     error.message().c_str());
        return 1;
    }
    for (const fuzz::MadeSeed& seed : fuzz::made_seeds()) {
        std::vector<unsigned char> bytes;
        try {
            bytes = seed.bytes();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "make_seeds: %s: %s\n", seed.name, failure.what());
            return 1;
        }
        const std::filesystem::path path = folder / seed.name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.string().c_str());
            return 1;
        }
        std::printf("wrote %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    }
    return 0;
}
