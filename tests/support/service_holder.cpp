// Holds the service lock of the stand-in board that BOARD_XRAM names, as sramctl does for a
// command, run as a child process by the tests. Prints "held", "busy" or "failed: REASON", and
// when held keeps the lock until a line arrives on standard input or it ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/io/store_owners.h"

int main()
{
    namespace Owners = Platform::IO::StoreOwners;
    const char* xram = std::getenv("BOARD_XRAM");
    const Owners::Xram board =
        Owners::Xram::named(("board:" + std::string(xram != nullptr ? xram : "")).c_str());
    std::string error;
    switch (Owners::try_take_service(board, &error)) {
    case Owners::Taken::yes:
        break;
    case Owners::Taken::busy:
        std::puts("busy");
        return 1;
    case Owners::Taken::failed:
        std::printf("failed: %s\n", error.c_str());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        line[0] = '\0';  // the end of the input lets go too
    Owners::release_service();
    return 0;
}
