// Scenarios and checks for sramctl crashtest, each a small application on the simulated QuorApi
// that the library finds by its bare name on the library path crashtest sets. Store id 0, on a
// formatted image.
//
// usage: crash_scenario MODE
//   Scenarios:
//   ledger        file 0, the ledger, gets the amounts 10, 20, 30 (12 bytes) and is committed;
//                 then file 1, the total, gets 60 (4 bytes) and is committed: two commits, so a
//                 cut between them leaves a ledger that its total does not match
//   record        the two-sector record of file 2 (two 1024-byte halves, every byte its
//                 generation) is rewritten with the generation one higher, both halves, in one
//                 commit
//   record-split  the same, but the first half is committed, then the second half
//   random        file 3 gets 1024 bytes that differ from run to run, and is committed
//   hang          as ledger, but after a call that fails it waits for ever
//   fail          says so and exits with 1, without a write
//   nothing       mounts, and writes nothing
//   Checks (exit status 0 when consistent, else 1 with words on standard error):
//   ledger-check  the amounts of file 0 add up to the total in file 1 (no total: 0)
//   record-check  file 2 is empty (no record yet), or 2048 bytes of one generation
//   hang-check    as ledger-check, but waits for ever when file 0 is empty
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sramapp/sramapp.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void wait_for_ever()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool ok(std::uint32_t result, bool hang_on_failure)
{
    if (result != SRAMAPP_OK && hang_on_failure)
        wait_for_ever();
    return result == SRAMAPP_OK;
}

Bytes u32s(const std::vector<std::uint32_t>& values)
{
    Bytes bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// One sector's write of file `index` at `offset`, or a commit.
bool put(std::uint32_t index, const Bytes& bytes, std::uint32_t offset, bool hang)
{
    return ok(
        SramApp_UpdateSect(index, bytes.data(), static_cast<std::uint32_t>(bytes.size()), offset),
        hang);
}
bool commit(bool hang)
{
    return ok(SramApp_Sync(), hang);
}

Bytes read_file(std::uint32_t index)
{
    Bytes bytes(SramApp_Size(index));
    if (!bytes.empty() &&
        SramApp_fileRead(static_cast<std::int32_t>(index + 1), bytes.data(),
                         static_cast<std::uint32_t>(bytes.size()), 0) != SRAMAPP_OK) {
        std::fprintf(stderr, "file %u does not read\n", index);
        std::exit(1);
    }
    return bytes;
}

int ledger(bool hang)
{
    const bool done = put(0, u32s({10, 20, 30}), 0, hang) && commit(hang) &&
                      put(1, u32s({60}), 0, hang) && commit(hang);
    return done ? 0 : 1;
}

int record(bool split)
{
    const Bytes old = read_file(2);
    const unsigned char generation = static_cast<unsigned char>((old.empty() ? 0 : old[0]) + 1);
    const Bytes half(1024, generation);
    bool done = put(2, half, 0, false);
    if (split)
        done = done && commit(false);
    done = done && put(2, half, 1024, false) && commit(false);
    return done ? 0 : 1;
}

int ledger_check(bool hang)
{
    const Bytes amounts = read_file(0);
    const Bytes total_bytes = read_file(1);
    if (amounts.empty() && hang)
        wait_for_ever();
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= amounts.size(); i += 4) {
        std::uint32_t amount = 0;
        std::memcpy(&amount, amounts.data() + i, 4);
        sum += amount;
    }
    std::uint32_t total = 0;
    if (total_bytes.size() >= 4)
        std::memcpy(&total, total_bytes.data(), 4);
    if (sum == total)
        return 0;
    std::fprintf(stderr, "the ledger adds up to %u and the total says %u\n", sum, total);
    return 1;
}

int record_check()
{
    const Bytes bytes = read_file(2);
    if (bytes.empty())
        return 0;
    if (bytes.size() != 2048) {
        std::fprintf(stderr, "the record is %zu bytes, not 2048\n", bytes.size());
        return 1;
    }
    if (bytes[0] != bytes[1024]) {
        std::fprintf(stderr, "the record's halves are of generations %u and %u\n", bytes[0],
                     bytes[1024]);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fail") {
        std::fprintf(stderr, "the scenario gives up\n");
        return 1;
    }
    const std::uint32_t mounted = SramApp_Init(0, 0, 500);
    if (mounted != SRAMAPP_OK) {
        std::fprintf(stderr, "the store does not mount: %u\n", mounted);
        if (mode == "hang")
            wait_for_ever();
        return 1;
    }
    if (mode == "ledger" || mode == "hang")
        return ledger(mode == "hang");
    if (mode == "record" || mode == "record-split")
        return record(mode == "record-split");
    if (mode == "random") {
        Bytes bytes(1024);
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(now >> (8 * (i % 8)));
        return put(3, bytes, 0, false) && commit(false) ? 0 : 1;
    }
    if (mode == "nothing")
        return 0;
    if (mode == "ledger-check" || mode == "hang-check")
        return ledger_check(mode == "hang-check");
    if (mode == "record-check")
        return record_check();
    std::fprintf(stderr, "usage: crash_scenario MODE\n");
    return 2;
}
