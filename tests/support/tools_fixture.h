// sramctl end to end, the tests' common ground: the tool run as a real process on a real image
// file in a folder of the test's own, the image's bytes read and changed behind the tool's back,
// and the stored states that the cases start from.
#ifndef TESTS_SUPPORT_TOOLS_FIXTURE_H
#define TESTS_SUPPORT_TOOLS_FIXTURE_H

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
#include "support/file_bytes.h"
#include "support/named_cases.h"
#include "support/pattern.h"
#include "support/process.h"

namespace tools_tests {

using namespace sramapp;

// 576 units of 1024 bytes, the exact size format_made_a_new_image() expects of an image that the
// tool creates.
constexpr qint64 new_image_size = 589824;

inline bool posix()
{
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

// The members are public because the stored states and checks below are free functions that take a
// Tools&.
class Tools : public ::testing::Test {
public:
    void SetUp() override
    {
        // Only the path is set here: no image exists until a command or a stored state makes one.
        ASSERT_TRUE(folder.isValid());
        image = path("xram.img");
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    ProcessRun sramctl(const QStringList& arguments, ProcessSetup setup = {}) const
    {
#if !defined(_WIN32)
        setup.stream_closer = STREAM_CLOSER;
#endif
        // Goes first because run_process inserts the settings in order and the last one wins: it
        // replaces a value inherited from the developer's shell, while a test's own SRAMCTL_IMAGE,
        // coming later in the list, still takes effect.
        setup.environment.prepend("SRAMCTL_IMAGE=");  // only what a test gives
        return run_process(SRAMCTL, arguments, setup);
    }

    ProcessRun on_image(const QStringList& arguments, const ProcessSetup& setup = {}) const
    {
        return sramctl(QStringList{"--image", image} + arguments, setup);
    }

    // A failure is recorded but does not stop the test, so later steps run on whatever the command
    // left behind.
    void expect_ok(const QStringList& arguments) const
    {
        const ProcessRun run = on_image(arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << ": "
                                 << run.err.toStdString();
    }

    QString host_file(const QString& name, const QByteArray& bytes) const
    {
        EXPECT_TRUE(write_all(path(name), bytes)) << name.toStdString();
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

    // ReadWrite opens without truncating, so only these four bytes change. A failed ASSERT leaves
    // just this method; the caller goes on.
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
        // Zeroed first, because a truncated image may yield fewer bytes than a record; the part
        // past its end then reads as zeros.
        SramDirectory record{};
        const QByteArray bytes = read_all(image).mid(static_cast<int>(directory_bank_offset(b)),
                                                     static_cast<int>(sizeof record));
        std::memcpy(&record, bytes.constData(),
                    std::min(static_cast<std::size_t>(bytes.size()), sizeof record));
        return record;
    }

    // The record is taken by value, so the recomputed checksum does not reach the caller's copy.
    // Pass false to keep a checksum that no longer fits the fields.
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
            {"--store-id", QString::number(id), "put", "0", host_file("a.bin", bytes_of(3000, 1))});
    }

    QByteArray get(std::uint32_t index, std::uint32_t id = 0) const
    {
        const QString out = path("out.bin");
        // Without this, a get that wrote nothing would hand back the bytes of an earlier call.
        QFile::remove(out);
        const ProcessRun run =
            on_image({"--store-id", QString::number(id), "get", QString::number(index), out});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return read_all(out);
    }

    // Removed with its contents when the fixture is destroyed, so each test starts without an
    // image.
    QTemporaryDir folder;
    QString image;
};

// Parses standard output alone. If that is not a JSON object the test fails but continues with an
// empty one, whose lookups give default values.
inline QJsonObject json_of(const ProcessRun& run)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
    EXPECT_TRUE(document.isObject()) << run.out.toStdString();
    return document.object();
}

// Standard output comes first, then standard error, whatever order they were written in.
inline QString output_of(const ProcessRun& run)
{
    return QString::fromUtf8(run.out + run.err);
}

// ---- Stored states that cases start from.

inline void nothing(Tools&) {}

inline void formatted(Tools& t)
{
    t.store_with_a_file();
}

inline void short_image(Tools& t)
{
    t.store_with_a_file();
    t.truncate_image(100000);
}

// 38000 lies below 40 * 1024 = 40960, where physical sector 0 begins, so the cut takes all the
// file data as well.
inline void cut_in_directory(Tools& t)
{
    t.store_with_a_file();
    t.truncate_image(38000);
}

// Full length, so the size alone does not give it away as holding no store.
inline void all_zero(Tools& t)
{
    ASSERT_TRUE(write_all(t.image, QByteArray(static_cast<int>(new_image_size), '\0')));
}

inline void random_bytes(Tools& t)
{
    ASSERT_TRUE(write_all(t.image, bytes_of(static_cast<std::size_t>(new_image_size), 7)));
}

inline void image_is_a_folder(Tools& t)
{
    ASSERT_TRUE(QDir().mkpath(t.image));
}

// The store must be written before the permissions change, as the tool needs to write the image to
// make it.
inline void read_only_image(Tools& t)
{
    t.store_with_a_file();
    ASSERT_TRUE(QFile::setPermissions(t.image, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
}

inline void other_store_id(Tools& t)
{
    t.store_with_a_file(5);
}

inline void host_files(Tools& t)
{
    t.store_with_a_file();
    // The file_..._holds_f checks below compare with exactly these bytes; change them together.
    t.host_file("f", "new bytes\n");
    QFile big(t.path("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 104857600 bytes, far more than the whole image of 589824.
    ASSERT_TRUE(big.resize(100 * 1024 * 1024));  // sparse: no disk space, no time
    ASSERT_TRUE(QDir().mkpath(t.path("folder")));
}

inline void links_to_the_image(Tools& t)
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

// The damage is a template argument, so that damaged<no_magic> is itself a plain function of
// Tools&, usable wherever the other states are. The store has id 4, so a check afterwards needs
// that id.
template <void (*damage)(Tools&)>
inline void damaged(Tools& t)
{
    t.store_with_a_file(4);
    damage(t);
}

inline void no_magic(Tools& t)
{
    t.poke_u32(magic_offset, 0x12345678);
}
inline void bank_word_two(Tools& t)
{
    t.poke_u32(bank_word_offset, 2);
}
inline void bad_checksum(Tools& t)
{
    SramDirectory d = t.bank(1);
    // 2999 bytes take three sectors of 1024, just as 3000 do, so the layout stays valid and only
    // the stale checksum shows the change.
    d.file_size[0] = 2999;
    t.set_bank(1, d, false);
}
// set_bank() recomputes the checksum here, so the version is what has to be noticed, not a
// mismatch.
inline void other_version(Tools& t)
{
    SramDirectory d = t.bank(1);
    d.format_version = 3;
    t.set_bank(1, d);
}
inline void broken_map(Tools& t)
{
    SramDirectory d = t.bank(1);
    d.sector_map[7] = 3;
    t.set_bank(1, d);
}
inline void too_many_sectors(Tools& t)
{
    SramDirectory d = t.bank(1);
    // 600 sectors for this file alone, while the whole image has 576 units of 1024 bytes. The
    // checksum is made to fit, leaving the size as the only sign.
    d.file_size[5] = 600 * 1024;
    t.set_bank(1, d);
}

inline void file_10_holds_f(Tools& t)
{
    EXPECT_EQ(t.get(10), QByteArray("new bytes\n"));
    // 8 is what an index written as 010 gives when read as octal; such a mix-up would fill this
    // file instead.
    EXPECT_TRUE(t.get(8).isEmpty());
}

inline void file_0_holds_standard_input(Tools& t)
{
    EXPECT_EQ(t.get(0), QByteArray("from a pipe\n"));
}

inline void file_2_holds_f_after_all(Tools& t)
{
    // The bank word write stored its word: the commit did happen, as check and get show.
    EXPECT_EQ(t.on_image({"check"}).status, 0);
    EXPECT_EQ(t.get(2), QByteArray("new bytes\n"));
}

inline void file_0_holds_f(Tools& t)
{
    EXPECT_EQ(t.get(0), QByteArray("new bytes\n"));
}

// The id is a template argument for the same reason as in damaged(). It is both passed to the tool
// and expected back as the held id.
template <std::uint32_t id>
inline void store_id_is(Tools& t)
{
    const QJsonObject checked =
        json_of(t.on_image({"--store-id", QString::number(id), "check", "--json"}));
    EXPECT_EQ(checked["data"].toObject()["held_store_id"].toInt(), static_cast<int>(id));
    EXPECT_EQ(checked["status"].toInt(), 0);
}

inline void format_made_a_new_image(Tools& t)
{
    EXPECT_EQ(QFileInfo(t.image).size(), new_image_size);
    EXPECT_EQ(t.on_image({"check"}).status, 0);
}

// Looking at file 0 is enough, since it is the only one that store_with_a_file() fills.
inline void store_is_empty_again(Tools& t)
{
    EXPECT_TRUE(t.get(0).isEmpty());
}

}  // namespace tools_tests

#endif
