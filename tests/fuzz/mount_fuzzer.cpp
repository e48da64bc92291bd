// libFuzzer target: mounts or formats over whatever header and banks the input holds, in the
// simulated XRAM, then runs the input's operations, with device faults and power cuts among
// them (tests/fuzz/fuzz_input.h), and has the oracle (tests/fuzz/oracle.h) judge every answer.
// For any input: no crash, no sanitizer report, no answer the oracle refuses.
#include <cstddef>
#include <cstdint>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/oracle.h"

namespace {

// Cursor over bytes it does not own, so the input must outlive it. at_ may run past size_, because
// take() also counts the missing bytes it reads as zero; part(), here() and rest() therefore clamp
// it before using it.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool done() const { return at_ >= size_; }
    std::uint32_t take(std::size_t bytes)
    {
        std::uint32_t value = 0;
        // Callers ask for at most 4 bytes, since a fifth would shift a 32-bit value by 32. With
        // the single byte 0x34 left, take(2) gives 0x0034 and leaves at_ one past size_.
        for (std::size_t i = 0; i < bytes; ++i, ++at_)
            value |= std::uint32_t{at_ < size_ ? data_[at_] : std::uint8_t{0}} << (8 * i);
        return value;
    }
    // The next `bytes` bytes as a reader of their own.
    Reader part(std::size_t bytes)
    {
        // Without the clamp, size_ - begin would wrap once at_ has passed the end.
        const std::size_t begin = at_ < size_ ? at_ : size_;
        // Comparing with what remains avoids overflow in begin + bytes. With size_ 10 and at_ 8,
        // part(5) yields the two bytes 8 and 9.
        const std::size_t end = bytes < size_ - begin ? begin + bytes : size_;
        at_ = end;
        return Reader(data_ + begin, end - begin);
    }
    const std::uint8_t* here() const { return data_ + (at_ < size_ ? at_ : size_); }
    std::size_t rest() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace sramapp;
    fuzz::at_operation(-1, "the first SramApp_Init", 0);
    fuzz::start_unmounted();

    Reader input(data, size);
    unsigned char* memory = quorsim_xram();
    // A short input still overwrites the whole header and both banks, with zeros for its missing
    // bytes.
    for (std::uint32_t i = 0; i < fuzz::xram_part; ++i)
        memory[header_offset + i] = static_cast<unsigned char>(input.take(1));
    const std::uint32_t flags = input.take(1);
    std::uint32_t store_id = input.take(4);
    const std::uint32_t slot_limit = input.take(2) % fuzz::slot_limit_choices;
    Reader ops = input.part(input.take(2));
    // Reads the XRAM just filled, so it must follow the copy. The bank word is checked first
    // because a value of bank_count or more selects no directory to take an id from.
    if ((flags & fuzz::given_store_id) == 0)
        store_id =
            fuzz::xram_bank_word() < bank_count ? fuzz::xram_store_id() : fuzz::fallback_store_id;

    // part() has already moved input past the operations, so what is left here is the data part.
    fuzz::Oracle oracle(store_id, fuzz::DataBytes(input.here(), input.rest()));
    oracle.init((flags & fuzz::format_first) != 0, slot_limit);
    // Operations after the 64th are ignored. One cut short by the end of ops still runs, with
    // zeros for its missing arguments.
    for (int steps = 0; !ops.done() && steps < 64; ++steps) {
        // ops points into the same buffer as data, so this is the kind byte's offset in the whole
        // input.
        const auto byte = static_cast<std::size_t>(ops.here() - data);
        const std::uint32_t kind = ops.take(1) % fuzz::kind_count;
        fuzz::at_operation(steps, fuzz::kind_names[kind], byte);
        switch (kind) {
        case fuzz::write: {
            // Arguments are taken into locals in encoding order, as C++ leaves the evaluation
            // order of call arguments open; only the last take can sit in the call.
            const std::uint32_t index = ops.take(1);
            const std::uint32_t length = ops.take(2);
            oracle.write(index, length, ops.take(4));
            break;
        }
        case fuzz::truncate: {
            const std::uint32_t index = ops.take(1);
            oracle.truncate(index, ops.take(4));
            break;
        }
        case fuzz::commit:
            oracle.commit();
            break;
        case fuzz::read: {
            const std::uint32_t index = ops.take(1);
            const std::uint32_t length = ops.take(2) % 2048;
            oracle.read(index, length, ops.take(4));
            break;
        }
        case fuzz::file_read: {
            // The byte is signed: 0xFF becomes file number -1.
            const auto number = static_cast<std::int8_t>(ops.take(1));
            const std::uint32_t length = ops.take(2) % 8192;
            oracle.file_read(number, length, ops.take(4));
            break;
        }
        case fuzz::size:
            oracle.size(ops.take(1));
            break;
        case fuzz::mount:
            oracle.init(false, ops.take(2) % fuzz::slot_limit_choices);
            break;
        case fuzz::format:
            oracle.init(true, ops.take(2) % fuzz::slot_limit_choices);
            break;
        case fuzz::uninit:
            oracle.uninit();
            break;
        case fuzz::fail: {
            const std::int32_t entry = static_cast<std::int32_t>(ops.take(1) % 4);
            const std::uint32_t nth = ops.take(1) % fuzz::fault_reach + 1;
            const std::uint32_t result = ops.take(1);
            // A result byte of 6 picks fault_results[1], which is 5, and 6 / 5 is odd, so a
            // failing write still stores; a byte of 1 gives the same answer without storing.
            quorsim_fail_at(entry, nth, fuzz::fault_results[result % fuzz::fault_result_count],
                            (result / fuzz::fault_result_count) % 2 != 0 ? 1 : 0);
            break;
        }
        case fuzz::power_cut:
            quorsim_cut_power_after(ops.take(2));
            break;
        case fuzz::power_on:
            quorsim_restore_power();
            break;
        }
    }
    fuzz::at_operation(-1, "the last mount, with the power back", size);
    oracle.finish();
    return 0;
}
