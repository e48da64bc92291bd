// Stores a greeting in file 0 and reads it back. On the board it goes to XRAM through the
// board's QuorApi; on a PC, through the simulated QuorApi, which must be on the loader's search
// path (set QUORSIM_IMAGE to keep XRAM in a file between runs).
#include <cstdio>
#include <cstring>
#include <string>

#include <sramapp/sramapp.h>

int main()
{
    constexpr std::uint32_t store_id = 42;
    std::uint32_t result = SramApp_Init(0, store_id, 500);
    if (result == SRAMAPP_E_UNFORMATTED)
        result = SramApp_Init(1, store_id, 500);
    if (result != SRAMAPP_OK) {
        std::fprintf(stderr, "hello_store: the store is not usable (result %u)\n", result);
        return 1;
    }

    const std::string greeting = "hello, persistent world";
    const auto length = static_cast<std::uint32_t>(greeting.size());
    // The greeting fits one sector: write it as the file's first (and last) sector, commit.
    if (SramApp_Size(0) > 1024)
        SramApp_Truncate(0, 0);
    result =
        SramApp_UpdateSect(0, reinterpret_cast<const unsigned char*>(greeting.data()), length, 0);
    if (result == SRAMAPP_OK)
        result = SramApp_Sync();
    if (result != SRAMAPP_OK) {
        std::fprintf(stderr, "hello_store: the write failed (result %u)\n", result);
        return 1;
    }

    char back[64] = {};
    result = SramApp_fileRead(1, reinterpret_cast<unsigned char*>(back), SramApp_Size(0), 0);
    if (result != SRAMAPP_OK || greeting != back) {
        std::fprintf(stderr, "hello_store: the read failed (result %u)\n", result);
        return 1;
    }
    std::printf("file 0 holds \"%s\"\n", back);
    return 0;
}
