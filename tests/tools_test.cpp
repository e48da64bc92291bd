// sramctl end to end: every command run as a real process on a real image file, its exit status,
// its message and its JSON checked, and the image's bytes compared before and after.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "support/named_cases.h"
#include "support/pattern.h"
#include "support/process.h"

namespace {

using namespace sramapp;

constexpr qint64 new_image_size = 589824;

// The tests' pattern, as bytes for host files.
QByteArray contents(std::size_t length, unsigned seed)
{
    const Bytes bytes = pattern(length, seed);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool posix()
{
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

class Tools : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        image = path("xram.img");
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    ProcessRun sramctl(const QStringList& arguments, ProcessSetup setup = {}) const
    {
#if !defined(_WIN32)
        setup.stream_closer = STREAM_CLOSER;
#endif
        setup.environment.prepend("SRAMCTL_IMAGE=");  // only what a test gives
        return run_process(SRAMCTL, arguments, setup);
    }

    ProcessRun on_image(const QStringList& arguments, const ProcessSetup& setup = {}) const
    {
        return sramctl(QStringList{"--image", image} + arguments, setup);
    }

    void expect_ok(const QStringList& arguments) const
    {
        const ProcessRun run = on_image(arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << ": "
                                 << run.err.toStdString();
    }

    QString host_file(const QString& name, const QByteArray& bytes) const
    {
        write_all(path(name), bytes);
        return path(name);
    }

    // The image's fingerprint: its SHA-256, or what stands in its place.
    QByteArray fingerprint() const
    {
        const QFileInfo info(image);
        if (!info.exists())
            return "absent";
        if (info.isDir())
            return "a directory";
        return QCryptographicHash::hash(read_all(image), QCryptographicHash::Sha256).toHex() + " " +
               QByteArray::number(info.size());
    }

    void poke_u32(std::uint32_t offset, std::uint32_t value) const
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        unsigned char bytes[4];
        store_u32_le(bytes, value);
        file.seek(offset);
        file.write(reinterpret_cast<const char*>(bytes), 4);
    }

    SramDirectory bank(std::uint32_t b) const
    {
        SramDirectory record{};
        const QByteArray bytes = read_all(image).mid(static_cast<int>(directory_bank_offset(b)),
                                                     static_cast<int>(sizeof record));
        std::memcpy(&record, bytes.constData(),
                    std::min(static_cast<std::size_t>(bytes.size()), sizeof record));
        return record;
    }

    void set_bank(std::uint32_t b, SramDirectory record, bool fix_checksum = true) const
    {
        if (fix_checksum)
            record.checksum = compute_checksum(record);
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(directory_bank_offset(b));
        file.write(reinterpret_cast<const char*>(&record), sizeof record);
    }

    void truncate_image(qint64 size) const
    {
        ASSERT_TRUE(QFile::resize(image, size));
    }

    // The store with store id `id` and file 0 of 3000 bytes.
    void store_with_a_file(std::uint32_t id = 0) const
    {
        expect_ok({"--store-id", QString::number(id), "format"});
        expect_ok(
            {"--store-id", QString::number(id), "put", "0", host_file("a.bin", contents(3000, 1))});
    }

    QByteArray get(std::uint32_t index, std::uint32_t id = 0) const
    {
        const QString out = path("out.bin");
        QFile::remove(out);
        const ProcessRun run =
            on_image({"--store-id", QString::number(id), "get", QString::number(index), out});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return read_all(out);
    }

    QTemporaryDir folder;
    QString image;
};

QJsonObject json_of(const ProcessRun& run)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
    EXPECT_TRUE(document.isObject()) << run.out.toStdString();
    return document.object();
}

QString output_of(const ProcessRun& run)
{
    return QString::fromUtf8(run.out + run.err);
}

// ---- The hostile cases: each a real process, its status, its message and the image after.

enum class After { unchanged, absent, changed };

struct Hostile : NamedCase {
    void (*prepare)(Tools&);
    QStringList arguments;  // "{image}" and "{folder}" stand for their paths; without an
                            // --image of their own, "--image {image}" comes first
    int status;
    const char* message;  // found in standard error or standard output
    After after;
    std::vector<int> closed = {};      // standard streams closed at the start
    QStringList environment = {};      // extra variables
    QByteArray input = {};             // standard input
    bool posix_only = false;           // needs /dev, links or closed streams
    void (*verify)(Tools&) = nullptr;  // further checks after the run

    Hostile closing(std::vector<int> fds) const
    {
        Hostile c = *this;
        c.closed = std::move(fds);
        c.posix_only = true;
        return c;
    }
    Hostile with(const QString& setting) const
    {
        Hostile c = *this;
        c.environment << setting;
        return c;
    }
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
    return Hostile{{name}, prepare, QString(arguments).split(' ', Qt::SkipEmptyParts),
                   status, message, after};
}

void nothing(Tools&) {}

void formatted(Tools& t)
{
    t.store_with_a_file();
}

void short_image(Tools& t)
{
    t.store_with_a_file();
    t.truncate_image(100000);
}

void cut_in_directory(Tools& t)
{
    t.store_with_a_file();
    t.truncate_image(38000);
}

void all_zero(Tools& t)
{
    write_all(t.image, QByteArray(static_cast<int>(new_image_size), '\0'));
}

void random_bytes(Tools& t)
{
    write_all(t.image, contents(static_cast<std::size_t>(new_image_size), 7));
}

void image_is_a_folder(Tools& t)
{
    ASSERT_TRUE(QDir().mkpath(t.image));
}

void read_only_image(Tools& t)
{
    t.store_with_a_file();
    ASSERT_TRUE(QFile::setPermissions(t.image, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
}

void other_store_id(Tools& t)
{
    t.store_with_a_file(5);
}

void host_files(Tools& t)
{
    t.store_with_a_file();
    t.host_file("f", "new bytes\n");
    QFile big(t.path("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(100 * 1024 * 1024));  // sparse: no disk space, no time
    ASSERT_TRUE(QDir().mkpath(t.path("folder")));
}

void links_to_the_image(Tools& t)
{
    t.store_with_a_file();
    ASSERT_TRUE(QDir().mkpath(t.path("sub")));
    ASSERT_TRUE(QFile::link(t.image, t.path("symlink.img")));
#if !defined(_WIN32)
    ASSERT_EQ(::link(QFile::encodeName(t.image).constData(),
                     QFile::encodeName(t.path("hard.img")).constData()),
              0);
#endif
}

template <void (*damage)(Tools&)>
void damaged(Tools& t)
{
    t.store_with_a_file(4);
    damage(t);
}

void no_magic(Tools& t)
{
    t.poke_u32(magic_offset, 0x12345678);
}
void bank_word_two(Tools& t)
{
    t.poke_u32(bank_word_offset, 2);
}
void bad_checksum(Tools& t)
{
    SramDirectory d = t.bank(1);
    d.file_size[0] = 2999;
    t.set_bank(1, d, false);
}
void other_version(Tools& t)
{
    SramDirectory d = t.bank(1);
    d.format_version = 3;
    t.set_bank(1, d);
}
void broken_map(Tools& t)
{
    SramDirectory d = t.bank(1);
    d.sector_map[7] = 3;
    t.set_bank(1, d);
}
void too_many_sectors(Tools& t)
{
    SramDirectory d = t.bank(1);
    d.file_size[5] = 600 * 1024;
    t.set_bank(1, d);
}

void file_10_holds_f(Tools& t)
{
    EXPECT_EQ(t.get(10), QByteArray("new bytes\n"));
    EXPECT_TRUE(t.get(8).isEmpty());
}

void file_0_holds_standard_input(Tools& t)
{
    EXPECT_EQ(t.get(0), QByteArray("from a pipe\n"));
}

void file_2_holds_f_after_all(Tools& t)
{
    // The bank word write stored its word: the commit did happen, as check and get show.
    EXPECT_EQ(t.on_image({"check"}).status, 0);
    EXPECT_EQ(t.get(2), QByteArray("new bytes\n"));
}

void file_0_holds_f(Tools& t)
{
    EXPECT_EQ(t.get(0), QByteArray("new bytes\n"));
}

template <std::uint32_t id>
void store_id_is(Tools& t)
{
    const QJsonObject checked =
        json_of(t.on_image({"--store-id", QString::number(id), "check", "--json"}));
    EXPECT_EQ(checked["data"].toObject()["held_store_id"].toInt(), static_cast<int>(id));
    EXPECT_EQ(checked["status"].toInt(), 0);
}

void format_made_a_new_image(Tools& t)
{
    EXPECT_EQ(QFileInfo(t.image).size(), new_image_size);
    EXPECT_EQ(t.on_image({"check"}).status, 0);
}

void store_is_empty_again(Tools& t)
{
    EXPECT_TRUE(t.get(0).isEmpty());
}

class HostileCases : public Tools, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileCases, GiveTheirStatusAndMessageAndLeaveTheImageAsTheySay)
{
    const Hostile& c = GetParam();
    if (c.posix_only && !posix())
        GTEST_SKIP() << "needs POSIX";
    c.prepare(*this);
    // "f", where a host file goes: ten bytes.
    if (!QFileInfo::exists(path("f")))
        host_file("f", "new bytes\n");
    const QByteArray before = fingerprint();

    QStringList arguments;
    for (QString argument : c.arguments)
        arguments << (argument == "f"
                          ? path("f")
                          : argument.replace("{image}", image).replace("{folder}", folder.path()));
    if (!c.arguments.contains("--image"))
        arguments = QStringList{"--image", image} + arguments;
    ProcessSetup setup;
    setup.closed_streams = c.closed;
    setup.environment = c.environment;
    setup.input = c.input;
    const ProcessRun run = sramctl(arguments, setup);

    EXPECT_EQ(run.status, c.status) << output_of(run).toStdString();
    EXPECT_TRUE(output_of(run).contains(c.message)) << output_of(run).toStdString();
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
    if (c.verify != nullptr)
        c.verify(*this);
}

const char* const short_message = "holds 100000 bytes, fewer than the 552960";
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
        row("LsWithStandardOutputClosed", formatted, "ls", 0, "", After::unchanged).closing({1}),
        row("GetToClosedStandardOutput", formatted, "get 0 -", 1, "standard output is closed",
            After::unchanged)
            .closing({1}),
        row("FailureWithStandardErrorClosed", formatted, "--store-id 5 put 0 f", 28, "",
            After::unchanged)
            .closing({2}),
        row("PutFromClosedStandardInput", formatted, "put 0 -", 1, "standard input is closed",
            After::unchanged)
            .closing({0}),
        row("PutWithEveryStreamClosed", formatted, "put 0 f", 0, "", After::changed)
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

// ---- JSON: one complete object on standard output, success or failure.

const QStringList envelope_fields{"cause",   "command", "data",  "device",
                                  "message", "result",  "status"};

QStringList data_fields(const QString& command)
{
    if (command == "format")
        return {"created", "image", "store_id"};
    if (command == "ls")
        return {"active_bank", "files", "free_sectors", "image", "store_id", "used_sectors"};
    if (command == "put")
        return {"bytes", "commits", "committed",    "host_file",      "image",
                "index", "sectors", "sectors_free", "sectors_needed", "store_id"};
    if (command == "get")
        return {"bytes", "image", "index", "output", "store_id"};
    if (command == "rm")
        return {"committed", "image", "index", "store_id"};
    if (command == "check")
        return {"bank_word",
                "bank_word_valid",
                "checksum_computed",
                "checksum_stored",
                "checksum_valid",
                "duplicated_sectors",
                "file_sizes",
                "format_version",
                "held_store_id",
                "image",
                "magic",
                "magic_valid",
                "missing_sectors",
                "mount_result",
                "mounts",
                "reason",
                "slots_out_of_range",
                "store_id",
                "total_sectors"};
    if (command == "map")
        return {"active_bank", "free_sectors", "held_store_id", "image",
                "owners",      "store_id",     "used_sectors"};
    if (command == "demo")
        return {"image", "steps", "store_id", "survived"};
    if (command == "dump")
        return {"bytes",  "held_store_id", "image",    "mount_result",
                "output", "store_id",      "transfers"};
    if (command == "restore")
        return {"held_store_id", "image", "input", "mounts", "replaced", "store_id", "transfers"};
    if (command == "recover")
        return {"applied",    "current_bank", "current_result", "files",   "image",
                "other_bank", "possible",     "reason",         "store_id"};
    if (command == "export")
        return {"bytes", "files", "folder", "image", "store_id"};
    if (command == "import")
        return {"commits", "committed",    "files",          "folder",  "held_store_id",
                "image",   "sectors_free", "sectors_needed", "store_id"};
    return {"cut_points", "cuts",    "fault_points", "logged_writes", "losses",
            "operations", "reports", "second_cuts",  "seed",          "workloads"};
}

struct JsonCase : NamedCase {
    void (*prepare)(Tools&);
    QStringList arguments;  // as in Hostile; --json is added
    int status;
    QJsonValue result;
    // Fields of `data` and the values expected, as a JSON object's text.
    const char* expected;
    QStringList environment = {};
};

void bank_one_with_a_file(Tools& t)
{
    t.expect_ok({"format"});
    t.expect_ok({"put", "3", t.host_file("in.bin", contents(700, 2))});
}

// A dump of a store with a file in {folder}/saved.img, and the image blank.
void saved_and_blank(Tools& t)
{
    t.store_with_a_file();
    t.expect_ok({"dump", t.path("saved.img")});
    all_zero(t);
}

void exported(Tools& t)
{
    t.store_with_a_file();
    t.expect_ok({"export", t.path("files")});
}

void current_bank_damaged(Tools& t)
{
    t.store_with_a_file();
    t.expect_ok({"put", "1", t.host_file("one", "one")});
    SramDirectory d = t.bank(0);
    d.file_size[1] = 2;
    t.set_bank(0, d, false);
}

class JsonOutput : public Tools, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonOutput, IsOneCompleteObject)
{
    const JsonCase& c = GetParam();
    c.prepare(*this);
    host_file("f", contents(5000, 3));
    QStringList arguments{"--json"};
    for (QString argument : c.arguments)
        arguments << argument.replace("{image}", image).replace("{folder}", folder.path());
    if (!c.arguments.contains("--image") && c.arguments.value(0) != "demo" &&
        c.arguments.value(0) != "verify" && c.arguments.value(0) != "frobnicate")
        arguments = QStringList{"--image", image} + arguments;
    ProcessSetup setup;
    setup.environment = c.environment;
    const ProcessRun run = sramctl(arguments, setup);
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    const QJsonObject object = json_of(run);
    EXPECT_EQ(QStringList(object.keys()), envelope_fields);
    EXPECT_EQ(object["status"].toInt(), c.status);
    EXPECT_EQ(object["result"], c.result) << run.out.toStdString();
    EXPECT_FALSE(object["message"].toString().isEmpty());
    if (c.status != 0) {  // the message is the one standard error gives
        EXPECT_TRUE(run.err.contains(object["message"].toString().toUtf8()));
    }

    const QJsonObject data = object["data"].toObject();
    if (object["command"].isString()) {
        EXPECT_EQ(QStringList(data.keys()), data_fields(object["command"].toString()));
    }
    const QJsonObject expected = QJsonDocument::fromJson(c.expected).object();
    for (const QString& key : expected.keys())
        EXPECT_EQ(data.contains(key) ? data[key] : object[key], expected[key])
            << key.toStdString() << " in " << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, JsonOutput,
    ::testing::Values(
        JsonCase{{"FormatCreates"},
                 nothing,
                 {"--store-id", "7", "format"},
                 0,
                 0,
                 R"({"created": true, "store_id": 7})"},
        JsonCase{{"FormatRefused"},
                 formatted,
                 {"format"},
                 1,
                 QJsonValue::Null,
                 R"({"created": null, "store_id": 0})"},
        JsonCase{{"Ls"},
                 bank_one_with_a_file,
                 {"ls"},
                 0,
                 0,
                 R"({"store_id": 0, "active_bank": 1, "used_sectors": 1, "free_sectors": 499})"},
        JsonCase{{"LsMissingImage"},
                 nothing,
                 {"ls"},
                 1,
                 QJsonValue::Null,
                 R"({"store_id": 0, "active_bank": null, "files": null})"},
        JsonCase{{"Put"},
                 formatted,
                 {"put", "3", "{folder}/f"},
                 0,
                 0,
                 R"({"index": 3, "bytes": 5000, "sectors": 5, "committed": true})"},
        JsonCase{{"PutNotMounted"},
                 other_store_id,
                 {"put", "3", "{folder}/f"},
                 28,
                 8,
                 R"({"index": 3, "bytes": 5000, "committed": null, "cause": null})"},
        JsonCase{
            {"PutOutcomeUnknown"},
            formatted,
            {"put", "2", "{folder}/f"},
            3,
            1,
            R"({"committed": null, "cause": "read answered -9: a fault armed in the settings"})",
            {"QUORSIM_FAULTS=write@7=-9+store,read@3=-9,read@4=-9"}},
        JsonCase{
            {"PutCommitFailed"},
            formatted,
            {"put", "2", "{folder}/f"},
            1,
            1,
            R"({"committed": false, "cause": "write answered 5: a fault armed in the settings"})",
            {"QUORSIM_FAULTS=write@6=5"}},
        JsonCase{{"GetToAFile"},
                 formatted,
                 {"get", "0", "{folder}/out"},
                 0,
                 0,
                 R"({"index": 0, "bytes": 3000})"},
        JsonCase{{"GetWithoutAFile"},
                 formatted,
                 {"get", "0"},
                 2,
                 QJsonValue::Null,
                 R"({"index": 0, "bytes": null})"},
        JsonCase{{"Rm"}, formatted, {"rm", "0"}, 0, 0, R"({"index": 0, "committed": true})"},
        JsonCase{{"RmOfAnEmptyFile"},
                 formatted,
                 {"rm", "1"},
                 0,
                 0,
                 R"({"index": 1, "committed": false})"},
        JsonCase{{"Check"},
                 formatted,
                 {"check"},
                 0,
                 0,
                 R"({"mounts": true, "mount_result": 0, "reason": null, "held_store_id": 0,
                     "magic": 2864434397, "bank_word": 1, "checksum_valid": true,
                     "total_sectors": 3, "duplicated_sectors": []})"},
        JsonCase{{"CheckUnformatted"},
                 all_zero,
                 {"check"},
                 22,
                 2,
                 R"({"mounts": false, "mount_result": 2, "magic_valid": false,
                     "reason": "the header does not carry the magic", "bank_word": null,
                     "held_store_id": null, "checksum_valid": null})"},
        JsonCase{{"CheckOtherStoreId"},
                 other_store_id,
                 {"check"},
                 28,
                 8,
                 R"({"mounts": false, "held_store_id": 5, "store_id": 0,
                     "reason": "the store id differs"})"},
        JsonCase{{"CheckShortImage"},
                 short_image,
                 {"check"},
                 1,
                 QJsonValue::Null,
                 R"({"mounts": null, "magic": null})"},
        JsonCase{{"CheckMissingImage"},
                 nothing,
                 {"check"},
                 1,
                 QJsonValue::Null,
                 R"({"mounts": null, "magic_valid": null})"},
        JsonCase{{"Map"},
                 formatted,
                 {"map"},
                 0,
                 0,
                 R"({"held_store_id": 0, "active_bank": 1, "used_sectors": 3})"},
        JsonCase{{"MapOtherStoreId"},
                 other_store_id,
                 {"map"},
                 28,
                 8,
                 R"({"held_store_id": 5, "owners": null})"},
        JsonCase{{"Demo"}, nothing, {"demo"}, 0, 0, R"({"survived": true})"},
        JsonCase{{"Verify"},
                 nothing,
                 {"verify", "--ops", "3"},
                 0,
                 0,
                 R"({"losses": 0, "seed": 1, "workloads": 4, "operations": 3,
                     "cuts": ["before", "each-byte", "last-bytes", "random-subsets",
                              "second-cuts"]})"},
        JsonCase{{"VerifyWithSomeCuts"},
                 nothing,
                 {"verify", "--ops", "3", "--cuts", "last-bytes,before"},
                 0,
                 0,
                 R"({"losses": 0, "second_cuts": 0, "cuts": ["before", "last-bytes"]})"},
        JsonCase{{"VerifyWhoseSecondCutsCutNothing"},
                 nothing,
                 {"verify", "--ops", "1", "--cuts", "before,second-cuts"},
                 1,
                 QJsonValue::Null,
                 R"({"losses": 0, "second_cuts": 0, "cuts": ["before", "second-cuts"]})"},
        JsonCase{{"Dump"},
                 formatted,
                 {"dump", "{folder}/saved.img"},
                 0,
                 0,
                 R"({"bytes": 589824, "transfers": 1, "mount_result": 0, "held_store_id": 0})"},
        JsonCase{{"DumpOntoAFile"},
                 formatted,
                 {"dump", "{folder}/f"},
                 1,
                 QJsonValue::Null,
                 R"({"bytes": null, "transfers": null, "mount_result": null})"},
        JsonCase{{"Restore"},
                 saved_and_blank,
                 {"restore", "{folder}/saved.img"},
                 0,
                 0,
                 R"({"replaced": false, "transfers": 5, "mounts": true, "held_store_id": 0})"},
        JsonCase{{"RestoreAShortFile"},
                 formatted,
                 {"restore", "{folder}/f"},
                 1,
                 QJsonValue::Null,
                 R"({"held_store_id": null, "replaced": null, "mounts": null})"},
        JsonCase{{"RestoreAnotherStoreId"},
                 saved_and_blank,
                 {"--store-id", "3", "restore", "{folder}/saved.img"},
                 28,
                 8,
                 R"({"held_store_id": 0, "store_id": 3, "transfers": null})"},
        JsonCase{{"Recover"},
                 current_bank_damaged,
                 {"recover"},
                 0,
                 0,
                 R"({"possible": true, "applied": false, "current_bank": 0, "other_bank": 1,
                     "current_result": 3, "reason": "the directory checksum does not match"})"},
        JsonCase{{"RecoverWhenTheStoreMounts"},
                 formatted,
                 {"recover"},
                 1,
                 QJsonValue::Null,
                 R"({"possible": false, "applied": false, "other_bank": null, "files": null,
                     "reason": "the current directory mounts: there is nothing to recover"})"},
        JsonCase{{"Export"}, formatted, {"export", "{folder}/out"}, 0, 0, R"({"bytes": 3000})"},
        JsonCase{{"ExportIntoAFile"},
                 formatted,
                 {"export", "{folder}/f"},
                 1,
                 QJsonValue::Null,
                 R"({"files": null, "bytes": null})"},
        JsonCase{{"Import"},
                 exported,
                 {"import", "{folder}/files"},
                 0,
                 0,
                 R"({"commits": 1, "committed": true, "held_store_id": 0, "sectors_needed": 3,
                     "sectors_free": 497})"},
        JsonCase{{"ImportFromNowhere"},
                 formatted,
                 {"import", "{folder}/nowhere"},
                 1,
                 QJsonValue::Null,
                 R"({"commits": null, "committed": null, "files": null})"},
        JsonCase{{"UnknownCommand"},
                 nothing,
                 {"frobnicate"},
                 2,
                 QJsonValue::Null,
                 R"({"command": null, "cause": null})"}),
    case_name);

// ---- The rest of the tool's behaviour.

TEST_F(Tools, AnImageWrittenInOneProcessReadsBackInAnother)
{
    expect_ok({"--store-id", "9", "format"});
    EXPECT_EQ(QFileInfo(image).size(), new_image_size);
    expect_ok({"--store-id", "9", "put", "3", host_file("in.bin", contents(5000, 1))});
    EXPECT_EQ(get(3, 9), contents(5000, 1));
    // Shorter contents shorten the file; rm empties it.
    expect_ok({"--store-id", "9", "put", "3", host_file("short.bin", contents(700, 2))});
    EXPECT_EQ(get(3, 9), contents(700, 2));
    const QJsonObject listed = json_of(on_image({"--store-id", "9", "ls", "--json"}));
    const QJsonObject file3 = listed["data"].toObject()["files"].toArray()[3].toObject();
    EXPECT_EQ(file3["size"].toInt(), 700);
    EXPECT_EQ(file3["sectors"].toInt(), 1);
    expect_ok({"--store-id", "9", "rm", "3"});
    EXPECT_TRUE(get(3, 9).isEmpty());
    // get to standard output gives the bytes and nothing else.
    expect_ok({"--store-id", "9", "put", "4", host_file("b.bin", contents(2100, 4))});
    const ProcessRun out = on_image({"--store-id", "9", "get", "4"});
    EXPECT_EQ(out.out, contents(2100, 4));
    EXPECT_TRUE(out.err.isEmpty());
}

TEST_F(Tools, ALongerImageKeepsItsBytesOutsideTheStore)
{
    QByteArray bytes = contents(1024 * 1024, 9);
    bytes.replace(magic_offset, static_cast<int>(store_end - magic_offset),
                  QByteArray(static_cast<int>(store_end - magic_offset), '\0'));
    write_all(image, bytes);
    expect_ok({"format"});
    expect_ok({"put", "1", host_file("in.bin", contents(9000, 5))});
    EXPECT_EQ(get(1), contents(9000, 5));
    const QByteArray after = read_all(image);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after.left(static_cast<int>(magic_offset)),
              bytes.left(static_cast<int>(magic_offset)));
    EXPECT_EQ(after.mid(static_cast<int>(store_end)), bytes.mid(static_cast<int>(store_end)));
}

TEST_F(Tools, OptionsAreEachCommandsOwn)
{
    expect_ok({"format"});
    // --image=PATH, options after the command, and "--" before a name that starts with a dash.
    host_file("-dash", "dash\n");
    const ProcessRun dashed = sramctl({"--image=" + image, "put", "0", "--", path("-dash")});
    EXPECT_EQ(dashed.status, 0) << dashed.err.toStdString();
    EXPECT_EQ(get(0), QByteArray("dash\n"));
    const ProcessRun after = sramctl({"ls", "--image", image, "--json"});
    EXPECT_EQ(after.status, 0);

    struct Case {
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--image", image, "ls", "--force"}, "ls takes no option --force"},
        {{"--image", image, "demo"}, "demo takes no option --image"},
        {{"--image", image, "check", "--slot-limit", "3"}, "check takes no option --slot-limit"},
        {{"--image", image, "ls", "--colour"}, "unknown option 'colour'"},
        {{"--colour", "ls"}, "unknown option 'colour'"},
        {{"--image", image, "--image", image, "ls"}, "--image is given more than once"},
        {{"--image", "", "ls"}, "no image given"},
        {{"ls"}, "no image given: use --image PATH"},
        {{"--image"}, "missing value after '--image'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{}, "no command given"},
        {{"--image", image, "put", "1"}, "usage: sramctl put [options] INDEX FILE"},
        {{"--image", image, "rm", "1", "2"}, "usage: sramctl rm [options] INDEX"},
        {{"verify", "--ops", "0"}, "--ops must be a decimal number from 1 to 100000"},
        {{"verify", "--cuts", "each-byte,nope"},
         "--cuts: no cut strategy is named 'nope'; the strategies are before, each-byte, "
         "last-bytes, random-subsets, second-cuts, or all"},
        {{"verify", "--cuts", ""}, "--cuts: an empty cut strategy name"},
        {{"verify", "--cuts", "second-cuts"},
         "--cuts: second-cuts cuts the power again after a first cut, and no strategy given "
         "makes one; add before, each-byte, last-bytes or random-subsets"},
    };
    for (const Case& c : cases) {
        const ProcessRun run = sramctl(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// A verify run that loses nothing fails all the same when a strategy it was given cut nothing:
// second-cuts cuts after every 61st cut point, and with one operation per workload cutting
// before each write makes fewer than 61. With 40 operations it makes more.
TEST_F(Tools, VerifyFailsARunInWhichAStrategyCutNothing)
{
    struct Case {
        QStringList arguments;
        int status;
        const char* err;  // on standard error
        const char* out;  // on standard output
    };
    const Case cases[] = {
        {{"verify", "--cuts", "before,second-cuts", "--ops", "1"},
         1,
         "sramctl: verify: second-cuts made no cut: it cuts after one cut point in 61, and there "
         "were ",
         "(second cuts 0)"},
        {{"verify", "--cuts", "before,second-cuts", "--ops", "40"}, 0, "", "losses 0"},
    };
    for (const Case& c : cases) {
        const ProcessRun run = sramctl(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("losses 0")) << run.out.toStdString();
        EXPECT_EQ(run.out.contains("(second cuts 0)"), c.status != 0) << run.out.toStdString();
    }
}

TEST_F(Tools, EveryCommandHasHelpAndTheToolAVersion)
{
    for (const char* command : {"format", "ls", "put", "get", "rm", "check", "map", "dump",
                                "restore", "recover", "demo", "verify"}) {
        const ProcessRun help = sramctl({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_TRUE(help.out.startsWith(QByteArray("Usage: sramctl ") + command + " [options]"))
            << help.out.toStdString();
        EXPECT_EQ(sramctl({"--help", command}).out, help.out);
    }
    // verify lists its cut strategies, each with its line of help.
    const ProcessRun verify_help = sramctl({"verify", "--help"});
    for (const char* line :
         {"  before ", "  each-byte ", "  last-bytes ", "  random-subsets ", "  second-cuts "})
        EXPECT_TRUE(verify_help.out.contains(line)) << verify_help.out.toStdString();
    EXPECT_TRUE(verify_help.out.contains("--cuts <NAME,...>")) << verify_help.out.toStdString();
    EXPECT_TRUE(verify_help.out.contains("second-cuts goes with one of the others"))
        << verify_help.out.toStdString();

    const ProcessRun help = sramctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("Exit status: 0 success, 1 failed, 2 usage error"));
    const ProcessRun version = sramctl({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("sramctl 1.")) << version.out.toStdString();
}

TEST_F(Tools, TwoToolsOnOneImageTakeTurns)
{
    expect_ok({"--store-id", "1", "format"});
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < 6; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(
            SRAMCTL, {"--image", image, "--store-id", "1", "put", QString::number(i),
                      host_file(QString("in%1").arg(i), contents(static_cast<std::size_t>(3000 + i),
                                                                 static_cast<unsigned>(i)))});
        running.push_back(std::move(process));
    }
    for (auto& process : running) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(get(static_cast<std::uint32_t>(i), 1),
                  contents(static_cast<std::size_t>(3000 + i), static_cast<unsigned>(i)));
}

// An application that has the store mounted keeps the image in use: the tool's changing
// commands refuse it, naming the process, --force or not, before any write; looking goes on
// beside it and says so, and a copy needs --live.
TEST_F(Tools, AnApplicationThatHasTheStoreMountedIsNeverOverwrittenBehindItsBack)
{
    expect_ok({"--store-id", "1", "format"});
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORSIM_IMAGE", image);
    application.setProcessEnvironment(environment);
    application.start(IMAGE_CLIENT, {"2", "from the application", "hold"});
    QByteArray said;
    while (!said.contains("mounted")) {
        ASSERT_TRUE(application.waitForReadyRead(30000)) << said.toStdString();
        said += application.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("mounted 0")) << said.toStdString();

    const QByteArray before = fingerprint();
    const QByteArray owner = posix() ? "process " + QByteArray::number(application.processId()) +
                                           " (image_client) has the store on " +
                                           QFile::encodeName(image) + " mounted"
                                     : "has the store on " + QFile::encodeName(image) + " mounted";
    for (const QStringList& change : {QStringList{"put", "3", host_file("in.bin", "from the tool")},
                                      QStringList{"rm", "0"}, QStringList{"format", "--force"}}) {
        const ProcessRun refused = on_image(QStringList{"--store-id", "1"} + change);
        EXPECT_EQ(refused.status, 1) << change.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains(owner)) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("never changes a store that a running application owns"))
            << refused.err.toStdString();
        EXPECT_EQ(fingerprint(), before) << change.join(' ').toStdString();
    }

    const ProcessRun looked = on_image({"--store-id", "1", "ls"});
    EXPECT_EQ(looked.status, 0) << looked.err.toStdString();
    EXPECT_TRUE(looked.err.contains("has the store mounted; reading it beside that process"))
        << looked.err.toStdString();
    const ProcessRun copied = on_image({"--store-id", "1", "dump", path("copy.img")});
    EXPECT_EQ(copied.status, 1);
    EXPECT_TRUE(copied.err.contains("give --live to copy it all the same"))
        << copied.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("copy.img")));
    EXPECT_EQ(on_image({"--store-id", "1", "dump", "--live", path("copy.img")}).status, 0);

    application.write("go\n");
    ASSERT_TRUE(application.waitForFinished(30000));
    EXPECT_EQ(application.exitCode(), 0) << application.readAll().toStdString();
    EXPECT_EQ(get(2, 1), QByteArray("from the application"));
    EXPECT_TRUE(get(3, 1).isEmpty());
    // The application is gone, and with it its lock.
    expect_ok({"--store-id", "1", "put", "3", host_file("in.bin", "from the tool")});
    EXPECT_EQ(get(3, 1), QByteArray("from the tool"));
}

// The tool holds the image for the length of one command: an application's openings meanwhile
// are answered busy and retried, and go on once it is free.
TEST_F(Tools, AnApplicationWaitsForTheToolsCommand)
{
    expect_ok({"--store-id", "1", "format"});
    ASSERT_EQ(quorsim_use_image(QFile::encodeName(image).constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    ASSERT_EQ(quorsim_hold_image(0), 0);
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORSIM_IMAGE", image);
    application.setProcessEnvironment(environment);
    application.start(IMAGE_CLIENT, {"2", "waited"});
    ASSERT_TRUE(application.waitForReadyRead(30000));
    EXPECT_TRUE(application.readLine().startsWith("started"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    quorsim_release_image();
    ASSERT_TRUE(application.waitForFinished(30000));
    const QByteArray rest = application.readAll();
    EXPECT_EQ(application.exitCode(), 0) << rest.toStdString();
    unsigned busy = 0;
    ASSERT_EQ(std::sscanf(rest.constData(), "mount 0 write 0 commit 0 busy %u", &busy), 1)
        << rest.toStdString();
    EXPECT_GT(busy, 0u);
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);
    EXPECT_EQ(get(2, 1), QByteArray("waited"));
}

TEST_F(Tools, AnImageHeldForGoodMakesTheRetriesGiveUp)
{
    expect_ok({"--store-id", "1", "format"});
    ASSERT_EQ(quorsim_use_image(QFile::encodeName(image).constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    ASSERT_EQ(quorsim_hold_image(0), 0);
    ProcessSetup setup;
    setup.environment = QStringList{"QUORSIM_IMAGE=" + image};
    const ProcessRun child = run_process(IMAGE_CLIENT, {"2", "never"}, setup);
    EXPECT_EQ(child.status, 1);
    EXPECT_TRUE(child.out.contains("mount 1 write 4 commit 4 busy 2001"))
        << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("cause: XRAM access stayed busy for "))
        << child.out.toStdString();
    EXPECT_TRUE(child.out.contains("another process holds ")) << child.out.toStdString();
    quorsim_release_image();
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);
}

struct FaultCase : NamedCase {
    const char* faults;
    int status;
    const char* message;
};

class FaultSettings : public Tools, public ::testing::WithParamInterface<FaultCase> {};

// Each setting, applied to a put over a committed file: the put fails and says why, and the
// committed file survives; or the setting is harmless and the put succeeds.
TEST_P(FaultSettings, DoWhatTheySay)
{
    expect_ok({"--store-id", "1", "format"});
    expect_ok({"--store-id", "1", "put", "0", host_file("old.bin", contents(3000, 1))});
    ProcessSetup setup;
    setup.environment = QStringList{QString("QUORSIM_FAULTS=") + GetParam().faults};
    const ProcessRun put =
        on_image({"--store-id", "1", "put", "0", host_file("new.bin", contents(2500, 2))}, setup);
    EXPECT_EQ(put.status, GetParam().status) << output_of(put).toStdString();
    EXPECT_TRUE(output_of(put).contains(GetParam().message)) << output_of(put).toStdString();
    EXPECT_EQ(get(0, 1), GetParam().status == 0 ? contents(2500, 2) : contents(3000, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultSettings,
    ::testing::Values(
        FaultCase{{"BusyThreeTimes"}, "busy=3", 0, "committed"},
        FaultCase{{"BusyAlways"}, "busy=always", 21, "cannot mount"},
        FaultCase{{"OpenFails"}, "open@1=-7", 21, "opening answered -7"},
        FaultCase{{"ReadFails"}, "read@2=5", 21, "read answered 5"},
        FaultCase{{"WriteFails"}, "write@2=5", 1, "cannot write file 0 at offset 1024"},
        FaultCase{{"WriteStoresAndFails"}, "write@1=5+store", 1, "nothing was committed"},
        FaultCase{{"CloseFails"}, "close@3=9", 1, "cannot write file 0 at offset 0"},
        FaultCase{{"CommitFails"}, "write@4=5", 1, "the commit failed"},
        FaultCase{{"PowerCutInTheCommit"}, "power-cut=3000", 3, "the commit's outcome is unknown"},
        FaultCase{{"BadSettingArmsNothing"}, "write@1=5,bogus", 0, "bad fault setting 'bogus'"},
        FaultCase{{"ZeroResultIsRefused"}, "write@1=0", 0, "bad fault setting"}),
    case_name);

struct CheckCase : NamedCase {
    void (*damage)(Tools&);
    int status;
    std::vector<const char*> messages;
};

class CheckReport : public Tools, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckReport, SaysWhyAnImageDoesNotMount)
{
    store_with_a_file(4);
    GetParam().damage(*this);
    const QByteArray before = fingerprint();
    const ProcessRun checked = on_image({"--store-id", "4", "check"});
    EXPECT_EQ(checked.status, GetParam().status) << output_of(checked).toStdString();
    for (const char* message : GetParam().messages)
        EXPECT_TRUE(checked.out.contains(message)) << checked.out.toStdString();
    // check agrees with the library's own mount.
    const ProcessRun listed = on_image({"--store-id", "4", "ls"});
    EXPECT_EQ(listed.status, GetParam().status) << output_of(listed).toStdString();
    EXPECT_EQ(fingerprint(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Images, CheckReport,
    ::testing::Values(
        CheckCase{{"Valid"}, nothing, 0, {"(match)", "mounts with store id 4"}},
        CheckCase{{"NoMagic"}, no_magic, 22, {"no magic", "0x12345678", "not formatted"}},
        CheckCase{{"BankWordTwo"}, bank_word_two, 23, {"bank word 2", "must be 0 or 1"}},
        CheckCase{{"ChecksumMismatch"}, bad_checksum, 23, {"(MISMATCH)", "checksum stored"}},
        CheckCase{{"OtherVersion"}, other_version, 28, {"format version 3 (expected 2)"}},
        CheckCase{{"OtherStoreId"},
                  [](Tools& image) {
                      SramDirectory d = image.bank(1);
                      d.store_id = 5;
                      image.set_bank(1, d);
                  },
                  28,
                  {"store id 5 (expected 4)", ".img holds store id 5"}},
        CheckCase{
            {"BrokenMap"},
            [](Tools& image) {
                SramDirectory d = image.bank(1);
                d.sector_map[7] = 3;
                d.sector_map[9] = 611;
                image.set_bank(1, d);
            },
            23,
            {"named by more than one slot: 3", "named by no slot: 7 9", "past the data area: 9"}},
        CheckCase{{"TooManySectors"},
                  too_many_sectors,
                  23,
                  {"files need 603 sectors, more than the 500"}}),
    case_name);

TEST_F(Tools, MapShowsTheOwnerOfEverySector)
{
    store_with_a_file(4);
    expect_ok({"--store-id", "4", "put", "2", host_file("b.bin", contents(1025, 1))});
    const ProcessRun map = on_image({"--store-id", "4", "map"});
    ASSERT_EQ(map.status, 0) << map.err.toStdString();
    EXPECT_TRUE(map.out.contains("store id 4, current bank 0")) << map.out.toStdString();
    EXPECT_TRUE(map.out.contains("   0  00022...")) << map.out.toStdString();
}

TEST_F(Tools, TheDemoTellsTheWholeStory)
{
    const ProcessRun demo = sramctl({"demo"});
    EXPECT_EQ(demo.status, 0) << demo.err.toStdString();
    EXPECT_TRUE(demo.out.contains("The commit returned 1")) << demo.out.toStdString();
    EXPECT_TRUE(demo.out.contains("no committed byte was lost"));
    EXPECT_FALSE(demo.out.contains("DIFFERENT"));
}

}  // namespace
