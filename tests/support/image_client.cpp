// A plain application of the store, run as a child process by the tests: it mounts the store on
// the image that QUORSIM_IMAGE names (formatting it when it is blank), writes `text` into file
// `index` and commits. It prints "started" before its first device call, and at the end the
// result of each step and how many busy answers its openings received. With "hold" it prints
// "mounted" once the mount is done and waits for a line on standard input before it writes, so
// that a test can act while the application has the store mounted.
//
// usage: image_client INDEX TEXT [hold]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/quorsim.h"
#include "sramapp/sramapp.h"

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "hold") == 0))
        return 2;
    const auto index = static_cast<std::uint32_t>(std::atoi(argv[1]));
    const char* text = argv[2];
    std::printf("started\n");
    std::fflush(stdout);

    std::uint32_t mounted = SramApp_Init(0, 1, 500);
    if (mounted == SRAMAPP_E_UNFORMATTED)
        mounted = SramApp_Init(1, 1, 500);
    if (argc == 4) {
        std::printf("mounted %u\n", mounted);
        std::fflush(stdout);
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            return 2;
    }
    std::uint32_t written = SRAMAPP_E_ARGUMENT;
    std::uint32_t committed = SRAMAPP_E_ARGUMENT;
    if (mounted == SRAMAPP_OK) {
        if (SramApp_Size(index) > 1024)
            SramApp_Truncate(index, 0);
        written = SramApp_UpdateSect(index, reinterpret_cast<const unsigned char*>(text),
                                     static_cast<std::uint32_t>(std::strlen(text)), 0);
        committed = SramApp_Sync();
    }

    unsigned busy = 0;
    for (std::uint32_t i = 0; i < quorsim_call_count(); ++i) {
        QuorSimCall call{};
        quorsim_call(i, &call);
        busy += call.entry == QUORSIM_OPEN && call.result == QUORSIM_BUSY ? 1 : 0;
    }
    std::printf("mount %u write %u commit %u busy %u\n", mounted, written, committed, busy);
    if (committed != SRAMAPP_OK && quorsim_last_cause()[0] != '\0')
        std::printf("cause: %s\n", quorsim_last_cause());
    return mounted == SRAMAPP_OK && written == SRAMAPP_OK && committed == SRAMAPP_OK ? 0 : 1;
}
