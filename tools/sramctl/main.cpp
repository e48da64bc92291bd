// sramctl: the store on a simulated XRAM image, from the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/sramctl/image_view.h"
#include "tools/verify/verifier.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t lock_wait_ms = 30000;

// A failure that ends the command: its message, and the exit status.
struct Failure {
    std::string message;
    int status = 1;
};

const char* meaning(std::uint32_t result)
{
    switch (result) {
    case SRAMAPP_OK:
        return "success";
    case SRAMAPP_E_DEVICE:
        return "a device call failed (XRAM access could not be opened, or a transfer failed)";
    case SRAMAPP_E_UNFORMATTED:
        return "the image is not formatted: its header lacks the magic";
    case SRAMAPP_E_CORRUPT:
        return "the store is corrupt: bad bank word, directory checksum or directory (run 'sramctl "
               "check')";
    case SRAMAPP_E_ARGUMENT:
        return "an argument is out of range for the store or the file";
    case SRAMAPP_E_FULL:
        return "the store is full: no free sector is left for a copy-on-write write";
    case SRAMAPP_E_MISMATCH:
        return "the store id or format version differs from the one expected";
    default:
        return "unknown result";
    }
}

std::string describe(std::uint32_t result)
{
    return std::string(meaning(result)) + " (result " + std::to_string(result) + ")";
}

struct Options {
    std::string image;
    std::uint32_t store_id = 0;
    bool store_id_given = false;
    std::uint32_t slot_limit = 500;
    bool json = false;
    bool help = false;
    bool durable = false;
    std::uint32_t seed = 1;
    std::uint32_t operations = 40;
    bool long_run = false;
    std::vector<std::string> arguments;  // the command and its own arguments
};

std::uint32_t parse_number(const std::string& text, const std::string& what, std::uint64_t max)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || value > max || text[0] == '-')
        throw Failure{what + " must be a number from 0 to " + std::to_string(max) + ", not '" +
                          text + "'",
                      2};
    return static_cast<std::uint32_t>(value);
}

std::uint32_t parse_index(const std::string& text)
{
    return parse_number(text, "the file index", sramapp::file_count - 1);
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const char* name) {
            if (i + 1 >= argc)
                throw Failure{std::string(name) + " needs a value", 2};
            return std::string(argv[++i]);
        };
        if (argument == "--image")
            options.image = value("--image");
        else if (argument == "--store-id") {
            options.store_id = parse_number(value("--store-id"), "--store-id", UINT32_MAX);
            options.store_id_given = true;
        } else if (argument == "--slot-limit")
            options.slot_limit =
                parse_number(value("--slot-limit"), "--slot-limit", sramapp::slot_count);
        else if (argument == "--seed")
            options.seed = parse_number(value("--seed"), "--seed", UINT32_MAX);
        else if (argument == "--ops")
            options.operations = parse_number(value("--ops"), "--ops", 100000);
        else if (argument == "--long")
            options.long_run = true;
        else if (argument == "--json")
            options.json = true;
        else if (argument == "--durable")
            options.durable = true;
        else if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (argument.size() > 1 && argument[0] == '-' && argument != "-")
            throw Failure{"unknown option '" + argument + "' (see 'sramctl --help')", 2};
        else
            options.arguments.push_back(argument);
    }
    return options;
}

// The store on the image, for the length of one command: this process holds the image, so no
// other process's work interleaves with it.
class Session {
public:
    explicit Session(const Options& options)
        : options_(options)
    {
        if (options.image.empty())
            throw Failure{"no image given: use --image PATH", 2};
        if (quorsim_use_image(options.image.c_str(), options.durable ? 1 : 0) != 0)
            throw Failure{std::string("cannot use the image: ") + quorsim_last_error()};
        if (quorsim_hold_image(lock_wait_ms) != 0)
            throw Failure{options.image + " is busy: another process kept it for " +
                          std::to_string(lock_wait_ms / 1000) + " s"};
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { quorsim_release_image(); }

    void mount() const
    {
        const std::uint32_t result = SramApp_Init(0, options_.store_id, options_.slot_limit);
        if (result != SRAMAPP_OK)
            throw Failure{"cannot mount " + options_.image + " with store id " +
                          std::to_string(options_.store_id) + ": " + describe(result)};
    }

private:
    const Options& options_;
};

Bytes read_host_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Failure{"cannot open " + path};
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes read_store_file(std::uint32_t index)
{
    Bytes bytes(SramApp_Size(index));
    if (bytes.empty())
        return bytes;
    const std::uint32_t result =
        SramApp_fileRead(static_cast<std::int32_t>(index + 1), bytes.data(),
                         static_cast<std::uint32_t>(bytes.size()), 0);
    if (result != SRAMAPP_OK)
        throw Failure{"cannot read file " + std::to_string(index) + ": " + describe(result)};
    return bytes;
}

// Replaces file `index` with `contents`: a truncation first when the new contents need fewer
// sectors, then every sector in order. Nothing is committed; the caller commits.
void replace_file(std::uint32_t index, const Bytes& contents)
{
    using sramapp::sector_count;
    using sramapp::sector_size;
    const auto size = static_cast<std::uint32_t>(contents.size());
    if (sector_count(size) < sector_count(SramApp_Size(index))) {
        const std::uint32_t result = SramApp_Truncate(index, size);
        if (result != SRAMAPP_OK)
            throw Failure{"cannot shorten file " + std::to_string(index) + ": " + describe(result)};
    }
    for (std::uint32_t offset = 0; offset < size; offset += sector_size) {
        const std::uint32_t length = std::min(sector_size, size - offset);
        const std::uint32_t result =
            SramApp_UpdateSect(index, contents.data() + offset, length, offset);
        if (result != SRAMAPP_OK)
            throw Failure{"cannot write file " + std::to_string(index) + " at offset " +
                          std::to_string(offset) + ": " + describe(result) +
                          "; nothing was committed, the store keeps its last committed state"};
    }
}

void commit()
{
    const std::uint32_t result = SramApp_Sync();
    if (result != SRAMAPP_OK)
        throw Failure{"the commit failed: " + describe(result) +
                      "; the store keeps its last committed state"};
}

void expect_arguments(const Options& options, std::size_t least, std::size_t most)
{
    const std::size_t given = options.arguments.size() - 1;
    if (given < least || given > most)
        throw Failure{"wrong number of arguments for '" + options.arguments[0] +
                          "' (see 'sramctl " + options.arguments[0] + " --help')",
                      2};
}

std::uint32_t bank_word_of(const std::string& image)
{
    return sramctl::read_image(image).bank_word;
}

int command_format(const Options& options)
{
    expect_arguments(options, 0, 0);
    Session session(options);
    const std::uint32_t result = SramApp_Init(1, options.store_id, options.slot_limit);
    if (result != SRAMAPP_OK)
        throw Failure{"cannot format " + options.image + ": " + describe(result)};
    std::cout << "formatted " << options.image << " with store id " << options.store_id << "\n";
    return 0;
}

int command_ls(const Options& options)
{
    expect_arguments(options, 0, 0);
    Session session(options);
    session.mount();
    std::uint32_t used = 0;
    std::ostringstream files;
    for (std::uint32_t i = 0; i < sramapp::file_count; ++i) {
        const std::uint32_t size = SramApp_Size(i);
        const std::uint32_t sectors = sramapp::sector_count(size);
        used += sectors;
        if (options.json)
            files << (i ? ", " : "") << "{\"index\": " << i << ", \"size\": " << size
                  << ", \"sectors\": " << sectors << "}";
        else
            files << "  " << (i < 10 ? " " : "") << i << "  " << size << " bytes, " << sectors
                  << (sectors == 1 ? " sector\n" : " sectors\n");
    }
    const std::uint32_t bank = bank_word_of(options.image);
    if (options.json) {
        std::cout << "{\"files\": [" << files.str() << "], \"used_sectors\": " << used
                  << ", \"free_sectors\": " << sramapp::slot_count - used
                  << ", \"active_bank\": " << bank << "}\n";
    } else {
        std::cout << "file  size\n"
                  << files.str() << "used sectors " << used << ", free sectors "
                  << sramapp::slot_count - used << ", active bank " << bank << "\n";
    }
    return 0;
}

int command_put(const Options& options)
{
    expect_arguments(options, 2, 2);
    const std::uint32_t index = parse_index(options.arguments[1]);
    const Bytes contents = read_host_file(options.arguments[2]);
    if (contents.size() > std::size_t{sramapp::slot_count} * sramapp::sector_size)
        throw Failure{options.arguments[2] + " holds " + std::to_string(contents.size()) +
                      " bytes, more than the store can (512000)"};
    Session session(options);
    session.mount();
    replace_file(index, contents);
    commit();
    std::cout << "file " << index << ": " << contents.size() << " bytes committed\n";
    return 0;
}

int command_get(const Options& options)
{
    expect_arguments(options, 1, 2);
    const std::uint32_t index = parse_index(options.arguments[1]);
    Session session(options);
    session.mount();
    const Bytes contents = read_store_file(index);
    const std::string target = options.arguments.size() > 2 ? options.arguments[2] : "-";
    if (target == "-") {
        std::cout.write(reinterpret_cast<const char*>(contents.data()),
                        static_cast<std::streamsize>(contents.size()));
        std::cout.flush();
        return 0;
    }
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
    if (!file)
        throw Failure{"cannot write " + target};
    return 0;
}

int command_rm(const Options& options)
{
    expect_arguments(options, 1, 1);
    const std::uint32_t index = parse_index(options.arguments[1]);
    Session session(options);
    session.mount();
    if (SramApp_Size(index) > 0) {
        const std::uint32_t result = SramApp_Truncate(index, 0);
        if (result != SRAMAPP_OK)
            throw Failure{"cannot empty file " + std::to_string(index) + ": " + describe(result)};
        commit();
    }
    std::cout << "file " << index << " is empty\n";
    return 0;
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string number_list(const std::vector<std::uint32_t>& numbers, const char* separator)
{
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i ? separator : "") + std::to_string(numbers[i]);
    return text;
}

// The image of --image, read straight from its file.
sramctl::ImageView view_image(const Options& options)
{
    if (options.image.empty())
        throw Failure{"no image given: use --image PATH", 2};
    sramctl::ImageView view = sramctl::read_image(options.image);
    if (!view.readable)
        throw Failure{view.problem};
    return view;
}

int command_check(const Options& options)
{
    expect_arguments(options, 0, 0);
    const sramctl::ImageView view = view_image(options);
    const std::uint32_t expected_id =
        options.store_id_given ? options.store_id : view.directory.store_id;
    const std::uint32_t result = view.mount_result(expected_id);
    const sramapp::SramDirectory& d = view.directory;

    if (options.json) {
        std::cout << "{\"mounts\": " << (result == SRAMAPP_OK ? "true" : "false")
                  << ", \"result\": " << result << ", \"magic\": " << view.magic
                  << ", \"magic_valid\": " << (view.has_magic() ? "true" : "false")
                  << ", \"bank_word\": " << view.bank_word;
        if (view.has_magic() && view.bank_word_valid()) {
            std::cout << ", \"checksum_stored\": " << d.checksum
                      << ", \"checksum_computed\": " << view.computed_checksum
                      << ", \"format_version\": " << d.format_version
                      << ", \"store_id\": " << d.store_id
                      << ", \"total_sectors\": " << view.total_sectors
                      << ", \"duplicated_sectors\": [" << number_list(view.duplicated, ", ")
                      << "], \"missing_sectors\": [" << number_list(view.missing, ", ")
                      << "], \"slots_out_of_range\": [" << number_list(view.out_of_range, ", ")
                      << "]";
        }
        std::cout << "}\n";
        return static_cast<int>(result);
    }

    std::cout << options.image << ":\n";
    if (!view.has_magic()) {
        std::cout << "  no magic: the header holds " << hex(view.magic) << " instead of "
                  << hex(sramapp::magic) << "; the image is not formatted\n";
        std::cout << "does not mount: " << describe(result) << "\n";
        return static_cast<int>(result);
    }
    std::cout << "  magic " << hex(view.magic) << ", bank word " << view.bank_word << "\n";
    if (!view.bank_word_valid()) {
        std::cout << "  the bank word must be 0 or 1: no directory is current\n";
        std::cout << "does not mount: " << describe(result) << "\n";
        return static_cast<int>(result);
    }
    std::cout << "  directory bank " << view.bank_word << ": checksum stored " << hex(d.checksum)
              << ", computed " << hex(view.computed_checksum)
              << (view.checksum_valid() ? " (match)" : " (MISMATCH)") << "\n";
    std::cout << "  format version " << d.format_version
              << (d.format_version == sramapp::format_version ? "" : " (expected 2)")
              << ", store id " << d.store_id;
    if (options.store_id_given && d.store_id != options.store_id)
        std::cout << " (expected " << options.store_id << ")";
    std::cout << "\n  files need " << view.total_sectors << " sectors"
              << (view.sizes_fit() ? "" : ", more than the 500 of the data area") << "\n";
    if (!view.duplicated.empty())
        std::cout << "  physical sectors named by more than one slot: "
                  << number_list(view.duplicated, " ") << "\n";
    if (!view.missing.empty())
        std::cout << "  physical sectors named by no slot: " << number_list(view.missing, " ")
                  << "\n";
    if (!view.out_of_range.empty())
        std::cout << "  slots naming a sector past the data area: "
                  << number_list(view.out_of_range, " ") << "\n";
    if (result == SRAMAPP_OK)
        std::cout << "mounts with store id " << expected_id << "\n";
    else
        std::cout << "does not mount: " << describe(result) << "\n";
    return static_cast<int>(result);
}

int command_map(const Options& options)
{
    expect_arguments(options, 0, 0);
    const sramctl::ImageView view = view_image(options);
    const std::uint32_t result = view.mount_result(view.directory.store_id);
    if (result != SRAMAPP_OK)
        throw Failure{"the image does not hold a valid store: " + describe(result),
                      static_cast<int>(result)};

    // owner[p]: the file whose run names physical sector p, or -1.
    std::vector<int> owner(sramapp::slot_count, -1);
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < sramapp::file_count; ++i) {
        for (std::uint32_t k = 0; k < sramapp::sector_count(view.directory.file_size[i]); ++k)
            owner[view.directory.sector_map[slot++]] = static_cast<int>(i);
    }
    std::cout << "physical sectors of " << options.image << " (current bank " << view.bank_word
              << "; 0-9 a-f: the file index that owns the sector, '.': free)\n";
    constexpr std::uint32_t per_row = 50;
    for (std::uint32_t row = 0; row < sramapp::slot_count; row += per_row) {
        std::printf("%4u  ", row);
        for (std::uint32_t p = row; p < row + per_row; ++p)
            std::putchar(owner[p] < 0 ? '.' : "0123456789abcdef"[owner[p]]);
        std::putchar('\n');
    }
    return 0;
}

// The demo's narration: each step says what it does and what it found.
void say(const std::string& text)
{
    std::cout << text << "\n";
}

Bytes text_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes repeated(const std::string& line, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += line + " " + std::to_string(i) + "\n";
    return text_bytes(text);
}

void expect_ok(std::uint32_t result, const std::string& what)
{
    if (result != SRAMAPP_OK)
        throw Failure{what + ": " + describe(result)};
}

void show_files(const std::vector<Bytes>& expected)
{
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        const Bytes actual = read_store_file(i);
        say("    file " + std::to_string(i) + ": " + std::to_string(actual.size()) + " bytes, " +
            (actual == expected[i] ? "as expected" : "DIFFERENT from what was expected"));
        if (actual != expected[i])
            throw Failure{"file " + std::to_string(i) + " does not hold what it should"};
    }
}

int command_demo(const Options& options)
{
    expect_arguments(options, 0, 0);
    namespace fs = std::filesystem;
    const fs::path directory =
        fs::temp_directory_path() / ("sramctl-demo-" + std::to_string(std::random_device{}()));
    fs::create_directories(directory);
    const std::string image = (directory / "xram.img").string();
    struct Cleanup {
        fs::path path;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{directory};

    if (quorsim_use_image(image.c_str(), 0) != 0)
        throw Failure{std::string("cannot create the image: ") + quorsim_last_error()};
    const std::uint32_t store_id = options.store_id;

    say("1. A fresh image, " + image + ", formatted with store id " + std::to_string(store_id) +
        ".");
    expect_ok(SramApp_Init(1, store_id, sramapp::slot_count), "format");

    const std::vector<Bytes> committed{repeated("first file, line", 40),
                                       repeated("second file, line", 150),
                                       text_bytes("third file, short\n")};
    say("2. Three files written sector by sector and committed.");
    for (std::uint32_t i = 0; i < committed.size(); ++i)
        replace_file(i, committed[i]);
    expect_ok(SramApp_Sync(), "commit");
    show_files(committed);

    const std::vector<Bytes> updated{committed[0], repeated("second file, new version, line", 200),
                                     repeated("third file, now longer, line", 60)};
    say("3. An update of files 1 and 2: their new sectors go to free sectors, copy-on-write.");
    say("   The power fails in the middle of the commit's directory write.");
    std::uint64_t sector_bytes = 0;
    for (std::uint32_t i = 1; i < updated.size(); ++i)
        sector_bytes += updated[i].size();
    quorsim_cut_power_after(sector_bytes + sramapp::directory_length / 2);
    for (std::uint32_t i = 1; i < updated.size(); ++i)
        replace_file(i, updated[i]);
    const std::uint32_t interrupted = SramApp_Sync();
    say("   The commit returned " + std::to_string(interrupted) + ": " + meaning(interrupted) +
        ".");

    say("4. Power back, the store mounted again: every file reads as last committed.");
    quorsim_restore_power();
    expect_ok(SramApp_Init(0, store_id, sramapp::slot_count), "mount after the power cut");
    show_files(committed);

    say("5. The update done again, and committed.");
    for (std::uint32_t i = 1; i < updated.size(); ++i)
        replace_file(i, updated[i]);
    expect_ok(SramApp_Sync(), "commit");
    expect_ok(SramApp_Init(0, store_id, sramapp::slot_count), "mount");
    show_files(updated);
    say("The store survived the power cut: no committed byte was lost.");
    return 0;
}

int command_verify(const Options& options)
{
    expect_arguments(options, 0, 0);
    verify::Settings settings;
    settings.seed = options.seed;
    settings.operations = options.operations;
    if (options.long_run) {
        settings.workloads = 16;
        settings.operations = std::max<std::uint32_t>(options.operations, 80);
        settings.progress = [](const std::string& line) { std::cout << line << std::endl; };
    }
    std::cout << "power-cut verifier: seed " << settings.seed << ", " << settings.workloads
              << " workloads of " << settings.operations << " operations" << std::endl;
    const verify::Figures figures = verify::run(settings);
    std::cout << verify::describe(figures);
    return figures.losses == 0 ? 0 : 1;
}

struct Command {
    const char* usage;
    const char* summary;
    std::function<int(const Options&)> run;
};

const std::map<std::string, Command>& commands()
{
    static const std::map<std::string, Command> table{
        {"format",
         {"format [--slot-limit N]", "write a new, empty store with --store-id", command_format}},
        {"ls",
         {"ls [--json]",
          "size and sectors of each of the 16 files, used and free sectors, the active bank",
          command_ls}},
        {"put",
         {"put INDEX FILE", "replace file INDEX (0 to 15) with the contents of FILE, and commit",
          command_put}},
        {"get",
         {"get INDEX [FILE|-]", "write file INDEX to FILE, or to standard output", command_get}},
        {"rm", {"rm INDEX", "empty file INDEX, and commit", command_rm}},
        {"check",
         {"check [--json]",
          "say whether the image mounts, and if not exactly why; exit status 0 only when it does",
          command_check}},
        {"map", {"map", "show which file owns each of the 500 physical sectors", command_map}},
        {"demo",
         {"demo", "the story of the store, power cut included, on a temporary image",
          command_demo}},
        {"verify",
         {"verify [--seed N] [--ops N] [--long]",
          "cut the power at every byte of every write of random workloads, and fail every "
          "device call, checking that each time the store mounts with exactly its last commit "
          "(in memory; no image needed)",
          command_verify}},
    };
    return table;
}

void print_help()
{
    std::cout
        << "usage: sramctl [--image PATH] [--store-id N] COMMAND [ARGUMENTS]\n\n"
           "The sramapp store on a simulated XRAM image, through the library and the simulated\n"
           "QuorApi. --store-id defaults to 0; --durable flushes every write to the disk.\n\n"
           "commands:\n";
    for (const auto& [name, command] : commands())
        std::cout << "  " << command.usage << "\n      " << command.summary << "\n";
    std::cout << "\n'sramctl COMMAND --help' shows one command.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse_options(argc, argv);
        if (options.arguments.empty()) {
            print_help();
            return options.help ? 0 : 2;
        }
        const auto found = commands().find(options.arguments[0]);
        if (found == commands().end())
            throw Failure{"unknown command '" + options.arguments[0] + "' (see 'sramctl --help')",
                          2};
        if (options.help) {
            std::cout << "usage: sramctl [--image PATH] [--store-id N] " << found->second.usage
                      << "\n  " << found->second.summary << "\n";
            return 0;
        }
        return found->second.run(options);
    } catch (const Failure& failure) {
        std::cerr << "sramctl: " << failure.message << "\n";
        return failure.status;
    } catch (const std::exception& error) {
        std::cerr << "sramctl: " << error.what() << "\n";
        return 1;
    }
}
