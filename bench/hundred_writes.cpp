// The crash test benchmark's scenario: 100 write transfers on a formatted store, store id 0: the
// 98 sectors of file 0 (pattern bytes, the same in every run), then one commit, its directory and
// its bank word.
#include <cstdint>
#include <vector>

#include "sramapp/sramapp.h"

int main()
{
    if (SramApp_Init(0, 0, 500) != SRAMAPP_OK)
        return 1;
    std::vector<unsigned char> sector(1024);
    for (std::uint32_t s = 0; s < 98; ++s) {
        for (std::uint32_t i = 0; i < sector.size(); ++i)
            sector[i] = static_cast<unsigned char>(s * 7 + i);
        if (SramApp_UpdateSect(0, sector.data(), 1024, s * 1024) != SRAMAPP_OK)
            return 1;
    }
    return SramApp_Sync() == SRAMAPP_OK ? 0 : 1;
}
