// Holds the service lock as sramctl does for a command, run as a child process by the tests.
// Prints "held", "busy" or "failed: REASON", and when held keeps the lock until a line arrives on
// standard input or it ends.
#include <cstdio>
#include <string>

#include "platform/io/store_owners.h"

int main()
{
    namespace Owners = Platform::IO::StoreOwners;
    std::string error;
    switch (Owners::try_take_service(&error)) {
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
    static_cast<void>(std::fgets(line, sizeof line, stdin));
    Owners::release_service();
    return 0;
}
