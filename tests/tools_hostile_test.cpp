// sramctl end to end, the hostile cases: each command given what it must refuse or survive, as a
// real process on a real image file, its status, its message and the image's bytes after.
#include <gtest/gtest.h>

#include "support/tools_fixture.h"

namespace {

using namespace sramapp;
using namespace tools_tests;

// ---- The hostile cases: each a real process, its status, its message and the image after.

enum class After { unchanged, absent, changed };

// One row of the table: what to set up, how to run sramctl and what must hold afterwards. It stays
// an aggregate, so `row` can fill the members up to `after` in order and leave the rest to their
// defaults. The modifiers below each return a changed copy, which lets a row chain them, as in
// `row(...).closing({0, 1, 2}).then(file_0_holds_f)`.
struct Hostile : NamedCase {
    // Runs before the first fingerprint, so what it does to the image counts as the starting state
    // and not as a change. A plain function pointer takes no captures; variants are template
    // instances such as `damaged<no_magic>`.
    void (*prepare)(Tools&);
    // Whole words, already split. A lone "f" also stands for a path, that of the host file f in
    // the test's folder.
    QStringList arguments;  // "{image}" and "{folder}" stand for their paths; without an
                            // --image of their own, "--image {image}" comes first
    int status;
    // Only the pointer is kept, so the text must outlive the table, as string literals do. An
    // empty message matches any output; rows that close the stream where the text would appear use
    // that and rest on the status and the image.
    const char* message;  // found in standard error or standard output
    // Judged on the fixture's own image even when the row names another with --image.
    // MissingFolderLs, for one, expects that image to be still absent after a run on
    // {folder}/missing/x.img.
    After after;
    // Descriptor numbers: 0 input, 1 output, 2 error. POSIX gives a newly opened file the lowest
    // free number, so with 1 closed the image itself could become descriptor 1 and receive printed
    // text. The rows with closed streams look for that.
    std::vector<int> closed = {};      // standard streams closed at the start
    // NAME=value settings for the one run of sramctl under test. They go to that process through
    // its setup and are not set in the test's own environment.
    QStringList environment = {};      // extra variables
    QByteArray input = {};             // standard input
    // Such a case is reported as skipped elsewhere, before its preparation runs. `closing` sets
    // this by itself; rows that need links or /dev ask for it with `on_posix`.
    bool posix_only = false;           // needs /dev, links or closed streams
    // For what a fingerprint can't tell: `changed` proves that some byte differs, and this proves
    // that the right content is there. Null means no further check.
    void (*verify)(Tools&) = nullptr;  // further checks after the run

    // Replaces the list instead of adding to it, so all the streams of a row go into one call.
    Hostile closing(std::vector<int> fds) const
    {
        Hostile c = *this;
        c.closed = std::move(fds);
        c.posix_only = true;
        return c;
    }
    // Adds a setting, so several calls accumulate. A fault names a call by its count: in
    // `write@3=-9+store,read@3=-9` the third write reports -9 though its bytes land, and the third
    // read, after the mount's two, fails too. The next mount can still read the bank word, so put
    // answers 0. With `read@4=-9` added, that mount fails as well and put answers 3, outcome
    // unknown.
    Hostile with(const QString& setting) const
    {
        Hostile c = *this;
        c.environment << setting;
        return c;
    }
    // Gives the bytes that a "-" argument makes put read. The 600000 bytes of
    // TooMuchOnStandardInput exceed the 512000 that a store file holds, so that run must end in a
    // refusal with the image untouched.
    Hostile reading(const QByteArray& bytes) const
    {
        Hostile c = *this;
        c.input = bytes;
        return c;
    }
    Hostile on_posix() const
    {
        Hostile c = *this;
        c.posix_only = true;
        return c;
    }
    // Keeps one check: a second call would replace the first.
    Hostile then(void (*check)(Tools&)) const
    {
        Hostile c = *this;
        c.verify = check;
        return c;
    }
};

// A row of the table; the arguments are words separated by spaces.
Hostile row(const char* name, void (*prepare)(Tools&), const char* arguments, int status,
            const char* message, After after)
{
    // The split comes before the placeholders are filled in, so a folder path with a space in it
    // still arrives as one argument. The words of a row itself can't contain a space or be empty.
    return Hostile{{name}, prepare, QString(arguments).split(' ', Qt::SkipEmptyParts),
                   status, message, after};
}

// Joins the fixture to the table. Both suites below instantiate this one class, so a mount failure
// is judged by the same steps as any other case.
class HostileCases : public Tools, public ::testing::WithParamInterface<Hostile> {};

// The order matters: skip, prepare, fingerprint, run, compare, verify. The expectations don't stop
// the test, so a wrong status still gets its image compared and its `verify` run, and one failure
// shows all that went wrong.
TEST_P(HostileCases, GiveTheirStatusAndMessageAndLeaveTheImageAsTheySay)
{
    const Hostile& c = GetParam();
    if (c.posix_only && !posix())
        GTEST_SKIP() << "needs POSIX";
    // After the skip, because some preparations make links that only POSIX rows use.
    c.prepare(*this);
    // "f", where a host file goes: ten bytes.
    if (!QFileInfo::exists(path("f")))
        host_file("f", "new bytes\n");
    // Taken last before the run, so that any difference found later comes from sramctl. Where
    // `prepare` left no image, the first fingerprint stands for its absence, and a format that
    // creates one counts as `changed`.
    const QByteArray before = fingerprint();

    // Each argument is copied, since `replace` edits in place and the row is const. Only a word
    // that is exactly "f" becomes the host file; "format" and "--force" pass through as they are.
    QStringList arguments;
    for (QString argument : c.arguments)
        arguments << (argument == "f"
                          ? path("f")
                          : argument.replace("{image}", image).replace("{folder}", folder.path()));
    // Looks at the row's own words, not the filled-in ones. The option goes in front because
    // global options precede the command: "--force format" runs as `--image <path> --force
    // format`.
    if (!c.arguments.contains("--image"))
        arguments = QStringList{"--image", image} + arguments;
    ProcessSetup setup;
    setup.closed_streams = c.closed;
    setup.environment = c.environment;
    setup.input = c.input;
    const ProcessRun run = sramctl(arguments, setup);

    // Statuses from 20 up are mount results plus 20: a missing magic is result 2 and gives 22.
    // Below that, 1 is a refusal or failure, 2 a usage error and 3 a commit whose outcome is
    // unknown.
    EXPECT_EQ(run.status, c.status) << output_of(run).toStdString();
    EXPECT_TRUE(output_of(run).contains(c.message)) << output_of(run).toStdString();
    // Bytes are compared, not the store's meaning. In CommitFailedBeforeItsPoint nothing is
    // committed, yet the image counts as `changed`, since the first write had landed before the
    // second failed.
    switch (c.after) {
    case After::unchanged:
        EXPECT_EQ(fingerprint(), before);
        break;
    case After::absent:
        EXPECT_EQ(fingerprint(), QByteArray("absent"));
        break;
    case After::changed:
        EXPECT_NE(fingerprint(), before);
        break;
    }
    // Last, so that whatever the check does to the image can't disturb the comparison above.
    if (c.verify != nullptr)
        c.verify(*this);
}

// 552960 is where the store ends, and an image must reach at least that far. The 100000 is the
// length that `short_image` leaves.
const char* const short_message = "holds 100000 bytes, fewer than the 552960";
// Expected for a missing image on every platform, whereas a missing host file is reported in words
// that differ on Windows.
const char* const missing_message = "No such file or directory";
#if defined(_WIN32)
const char* const missing_host_file = "File not found";  // Qt's words for the system's error
const char* const no_space = "Disk full";  // Wine's; Windows says "not enough space on the disk"
#else
const char* const missing_host_file = missing_message;
const char* const no_space = "No space left on device";
#endif

INSTANTIATE_TEST_SUITE_P(
    WhatWentWrong, HostileCases,
    ::testing::Values(
        // 1. Closed standard streams: nothing meant for a stream reaches the image.
        row("LsWithStandardOutputClosed", formatted, "ls", 1,
            "sramctl: ls: cannot write standard output: Bad file descriptor", After::unchanged)
            .closing({1}),
        row("GetToClosedStandardOutput", formatted, "get 0 -", 1, "standard output is closed",
            After::unchanged)
            .closing({1}),
        row("FailureWithStandardErrorClosed", formatted, "--store-id 5 put 0 f", 28, "",
            After::unchanged)
            .closing({2}),
        row("PutFromClosedStandardInput", formatted, "put 0 -", 1, "standard input is closed",
            After::unchanged)
            .closing({0}),
        // The put is committed; only its confirmation is lost, and the status says so.
        row("PutWithEveryStreamClosed", formatted, "put 0 f", 1, "", After::changed)
            .closing({0, 1, 2})
            .then(file_0_holds_f),
        // 2. Short images: refused by every command, with their size, never grown.
        row("ShortImageLs", short_image, "ls", 1, short_message, After::unchanged),
        row("ShortImageGet", short_image, "get 0 {folder}/out", 1, short_message, After::unchanged),
        row("ShortImageCheck", short_image, "check", 1, short_message, After::unchanged),
        row("ShortImageMap", short_image, "map", 1, short_message, After::unchanged),
        row("ShortImagePut", short_image, "put 0 f", 1, short_message, After::unchanged),
        row("ShortImageRm", short_image, "rm 0", 1, short_message, After::unchanged),
        row("ShortImageFormat", short_image, "--force format", 1, short_message, After::unchanged),
        row("ImageCutInsideADirectory", cut_in_directory, "ls", 1,
            "holds 38000 bytes, fewer than the 552960", After::unchanged),
        // 3. A mistyped path creates nothing; a read-only image can be looked at.
        row("MissingImageLs", nothing, "ls", 1, missing_message, After::absent),
        row("MissingImageGet", nothing, "get 0 {folder}/out", 1, missing_message, After::absent),
        row("MissingImagePut", nothing, "put 0 f", 1, missing_message, After::absent),
        row("MissingImageRm", nothing, "rm 0", 1, missing_message, After::absent),
        row("MissingImageCheck", nothing, "check", 1, missing_message, After::absent),
        row("MissingImageMap", nothing, "map", 1, missing_message, After::absent),
        row("ReadOnlyImageLs", read_only_image, "ls", 0, "used sectors 3", After::unchanged),
        row("ReadOnlyImageGet", read_only_image, "get 0 {folder}/out", 0, "3000 bytes written",
            After::unchanged),
        row("ReadOnlyImageCheck", read_only_image, "check", 0, "mounts with store id 0",
            After::unchanged),
        row("ReadOnlyImageMap", read_only_image, "map", 0, "000...", After::unchanged),
        // 4. Destructive mistakes ask first.
        row("GetOntoTheImage", formatted, "get 0 {image}", 1, "onto the image", After::unchanged),
        row("GetOntoTheImageByAnotherPath", links_to_the_image, "get 0 {folder}/sub/../xram.img", 1,
            "onto the image", After::unchanged),
        row("GetOntoTheImageBySymbolicLink", links_to_the_image, "get 0 {folder}/symlink.img", 1,
            "onto the image", After::unchanged)
            .on_posix(),
        row("GetOntoTheImageByHardLink", links_to_the_image, "get 0 {folder}/hard.img", 1,
            "onto the image", After::unchanged)
            .on_posix(),
        row("FormatOverFiles", formatted, "format", 1,
            "holds a store with store id 0 and 1 file in 3 sectors, which a format erases",
            After::unchanged),
        row("FormatOverFilesForced", formatted, "--force format", 0, "formatted", After::changed)
            .then(store_is_empty_again),
        row("FormatOverRandomBytes", random_bytes, "format", 1, "data in the store's region",
            After::unchanged),
        row("FormatOverAllZeros", all_zero, "format", 0, "formatted", After::changed),
        row("FormatMakesAMissingImage", nothing, "format", 0, "a new image", After::changed)
            .then(format_made_a_new_image),
        // 5. Numbers are decimal, without sign.
        row("IndexWithALeadingZero", formatted, "put 010 f", 0, "file 10", After::changed)
            .then(file_10_holds_f),
        row("StoreIdWithALeadingZero", nothing, "--store-id 010 format", 0, "store id 10",
            After::changed)
            .then(store_id_is<10>),
        row("StoreIdZeroNine", nothing, "--store-id 09 format", 0, "store id 9", After::changed)
            .then(store_id_is<9>),
        row("IndexWithAPlusSign", formatted, "put +3 f", 2,
            "the file index must be a decimal number from 0 to 15, not '+3'", After::unchanged),
        row("NegativeIndex", formatted, "rm -- -1", 2, "not '-1'", After::unchanged),
        row("HexadecimalIndex", formatted, "rm 0x1", 2, "not '0x1'", After::unchanged),
        row("IndexSixteen", formatted, "get 16 {folder}/out", 2, "not '16'", After::unchanged),
        row("StoreIdTooLarge", formatted, "--store-id 4294967296 ls", 2,
            "--store-id must be a decimal number from 0 to 4294967295", After::unchanged),
        row("SlotLimitTooLarge", formatted, "--slot-limit 501 put 0 f", 2,
            "--slot-limit must be a decimal number from 0 to 500", After::unchanged),
        // 6. Host files: the size is known before the bytes are read.
        row("HundredMegabyteHostFile", host_files, "put 0 {folder}/big", 1,
            "holds more than the 512000 bytes that the store can hold (104857600 bytes)",
            After::unchanged),
        row("EndlessHostFile", host_files, "put 0 /dev/zero", 1,
            "/dev/zero holds more than the 512000 bytes", After::unchanged)
            .on_posix(),
        row("FolderAsHostFile", host_files, "put 0 {folder}/folder", 1, "is a directory",
            After::unchanged),
        row("MissingHostFile", host_files, "put 0 {folder}/nothing", 1, missing_host_file,
            After::unchanged),
        row("PutFromStandardInput", formatted, "put 0 -", 0, "12 bytes committed", After::changed)
            .reading("from a pipe\n")
            .then(file_0_holds_standard_input),
        row("TooMuchOnStandardInput", formatted, "put 0 -", 1,
            "standard input holds more than the 512000 bytes", After::unchanged)
            .reading(QByteArray(600000, 'x')),
        // 7. A commit whose outcome is unknown says so.
        row("CommitOutcomeUnknown", formatted, "put 2 f", 3, "the commit's outcome is unknown",
            After::changed)
            .with("QUORSIM_FAULTS=write@3=-9+store,read@3=-9,read@4=-9")
            .then(file_2_holds_f_after_all),
        // A bank word that landed though its write failed, and could not be read back, is found
        // by the mount after it.
        row("CommitSettledByTheMountAfterIt", formatted, "put 2 f", 0, "committed", After::changed)
            .with("QUORSIM_FAULTS=write@3=-9+store,read@3=-9")
            .then(file_2_holds_f_after_all),
        row("CommitFailedBeforeItsPoint", formatted, "put 2 f", 1,
            "the commit failed: a device call failed (result 1); nothing was committed",
            After::changed)
            .with("QUORSIM_FAULTS=write@2=-9")
            .then(store_id_is<0>),
        // 9. Exit statuses: mount results have values of their own; one store-id rule.
        row("CheckUnformatted", all_zero, "check", 22, "the header does not carry the magic",
            After::unchanged),
        row("CheckOtherStoreId", other_store_id, "check", 28, ".img holds store id 5",
            After::unchanged),
        row("MapOtherStoreId", other_store_id, "map", 28, ".img holds store id 5",
            After::unchanged),
        row("LsOtherStoreId", other_store_id, "ls", 28, ".img holds store id 5", After::unchanged),
        row("UsageError", formatted, "ls extra", 2, "usage: sramctl ls", After::unchanged),
        // 10. The device's cause is named.
        row("DeviceStaysBusy", formatted, "put 0 f", 21, "XRAM access stayed busy for 2.",
            After::unchanged)
            .with("QUORSIM_FAULTS=busy=always"),
        row("DiskFull", formatted, "put 0 f", 1, no_space, After::unchanged)
            .with("QUORSIM_FAULTS=disk-full@1"),
        // More: a missing folder, a folder as the image, random bytes.
        row("MissingFolderLs", nothing, "--image {folder}/missing/x.img ls", 1, "cannot open",
            After::absent),
        row("MissingFolderFormat", nothing, "--image {folder}/missing/x.img format", 1,
            "cannot open", After::absent),
        row("FolderAsImage", image_is_a_folder, "ls", 1, "directory", After::unchanged),
        row("FolderAsImageFormat", image_is_a_folder, "--force format", 1, "directory",
            After::unchanged),
        row("RandomBytesLs", random_bytes, "ls", 22, "the header does not carry the magic",
            After::unchanged),
        row("RandomBytesPut", random_bytes, "put 0 f", 22, "does not carry the magic",
            After::unchanged)),
    case_name);

// Each mount failure, through the library's mount (ls, put) and through the mount's rule
// (check): the same status, the rule's reason, the image untouched.
INSTANTIATE_TEST_SUITE_P(
    MountFailures, HostileCases,
    ::testing::Values(row("NoMagicLs", damaged<no_magic>, "--store-id 4 ls", 22,
                          "the header does not carry the magic (result 2", After::unchanged),
                      row("NoMagicPut", damaged<no_magic>, "--store-id 4 put 1 f", 22,
                          "the header does not carry the magic", After::unchanged),
                      row("BankWordLs", damaged<bank_word_two>, "--store-id 4 ls", 23,
                          "the bank word is neither 0 nor 1", After::unchanged),
                      row("BankWordRm", damaged<bank_word_two>, "--store-id 4 rm 0", 23,
                          "the bank word is neither 0 nor 1", After::unchanged),
                      row("ChecksumLs", damaged<bad_checksum>, "--store-id 4 ls", 23,
                          "the directory checksum does not match", After::unchanged),
                      row("ChecksumPut", damaged<bad_checksum>, "--store-id 4 put 1 f", 23,
                          "the directory checksum does not match", After::unchanged),
                      row("VersionLs", damaged<other_version>, "--store-id 4 ls", 28,
                          "the format version differs", After::unchanged),
                      row("VersionPut", damaged<other_version>, "--store-id 4 put 1 f", 28,
                          "the format version differs", After::unchanged),
                      row("StoreIdGet", formatted, "--store-id 4 get 0 {folder}/out", 28,
                          ".img holds store id 0", After::unchanged),
                      row("BrokenMapLs", damaged<broken_map>, "--store-id 4 ls", 23,
                          "the sector map does not name every physical sector once",
                          After::unchanged),
                      row("BrokenMapCheck", damaged<broken_map>, "--store-id 4 check", 23,
                          "the sector map does not name every physical sector once",
                          After::unchanged),
                      row("TooManySectorsLs", damaged<too_many_sectors>, "--store-id 4 ls", 23,
                          "the files need more sectors than the store has", After::unchanged),
                      row("TooManySectorsMap", damaged<too_many_sectors>, "--store-id 4 map", 23,
                          "the files need more sectors than the store has", After::unchanged)),
    case_name);

}  // namespace
