// sramctl dump, restore, recover, export, import and put --in-steps as real processes on real
// image files: the images' bytes compared after each command, the refusals with their status and
// message, and the image untouched by every refusal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <string>

#include "sramapp/directory.h"
#include "support/file_bytes.h"
#include "support/process.h"
#if !defined(_WIN32)
#  include "support/terminal.h"

#  include <sys/stat.h>
#endif

namespace {

using namespace sramapp;

constexpr int region_begin = static_cast<int>(header_offset);
// The region runs from 37888 up to store_end at 552960, which makes 515072 bytes, the length that
// the dump's progress line names. The casts to int suit QByteArray's positions and lengths.
constexpr int region_size = static_cast<int>(store_end - header_offset);
// The length of a dump, written out as a number so that a change in what the tool writes fails
// here. It reaches 36864 bytes past the store's end, and those bytes must be zero.
constexpr int dump_size = 589824;

// Output that is not a JSON object gives an empty object. A lookup in it is then undefined and
// equals neither false nor a number, so a refusal that printed no JSON cannot pass as "possible":
// false.
QJsonObject json_of(const ProcessRun& run)
{
    return QJsonDocument::fromJson(run.out).object();
}

// Runs the built sramctl as a process on images in a folder of its own; gtest makes a new object,
// and so a new folder, for each test. The helpers are public because the case tables hold plain
// functions that reach them through a ServiceCommands reference.
class ServiceCommands : public ::testing::Test {
public:
    // A fatal failure here keeps the test's body from running, so no command is given paths in a
    // folder that was never made.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString path(const QString& name) const { return folder.filePath(name); }

    // For argument lists that already name their image with a full path, such as the command that
    // recover prints; the other runs go through on().
    ProcessRun sramctl(const QStringList& arguments) const
    {
        ProcessSetup setup;
        setup.environment << "SRAMCTL_IMAGE=";
        return run_process(SRAMCTL, arguments, setup);
    }

    // `image` is a name in the test's folder, not a path. --image goes first, so `arguments` may
    // begin with further options or with the command. The image need not exist yet when the
    // command is format: Recover and the size tests start that way.
    ProcessRun on(const QString& image, const QStringList& arguments) const
    {
        return sramctl(QStringList{"--image", path(image)} + arguments);
    }

    // The check is not fatal: after a failure the test goes on and later comparisons may fail too.
    // The first failure reported is the one to read, and it carries the arguments because this
    // line is the same for every caller.
    void expect_ok(const QString& image, const QStringList& arguments) const
    {
        const ProcessRun run = on(image, arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << ": "
                                 << run.err.toStdString();
    }

    // Hands back the path so that a call can stand inside an argument list. A name used again
    // replaces the earlier contents, and make_store uses a, b and c, so a file needed later must
    // have a name of its own.
    QString host_file(const QString& name, const QByteArray& bytes) const
    {
        EXPECT_TRUE(write_all(path(name), bytes));
        return path(name);
    }

    // Reads a stored file back through the tool. `id` must be the id that the store holds now:
    // after a store with id 3 is restored over one with id 0, the reads need 3.
    QByteArray get(const QString& image, int index, std::uint32_t id = 0) const
    {
        const ProcessRun run =
            on(image, {"--store-id", QString::number(id), "get", QString::number(index)});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return run.out;
    }

    // A store with store id `id` and three files, in an image of `size` bytes whose bytes outside
    // the store are `outside_seed`'s pattern.
    void make_store(const QString& image, std::uint32_t id, unsigned seed, int size = dump_size,
                    unsigned outside_seed = 0) const
    {
        // Seed 0 stands for zeros here and not for the pattern of seed 0.
        QByteArray bytes = outside_seed == 0
                               ? QByteArray(size, '\0')
                               : bytes_of(static_cast<std::size_t>(size), outside_seed);
        // Takes the pattern out of the store's region again, so that format meets zeros there. The
        // replacement is as long as what it replaces, which leaves the image's size and the bytes
        // on both sides as they were.
        bytes.replace(region_begin, region_size, QByteArray(region_size, '\0'));
        // An earlier image of the same name is replaced whole. The fatal check leaves this helper
        // only; the test that called it goes on.
        ASSERT_TRUE(write_all(path(image), bytes));
        const QStringList id_option{"--store-id", QString::number(id)};
        expect_ok(image, id_option + QStringList{"format"});
        // The three files take 3, 1 and 1 sectors of 1024 bytes, the "3 files in 5 sectors" of a
        // refusal below. Their seeds follow one another: seed 10 gives contents 10, 11 and 12, so
        // stores that a test must tell apart need seeds at least three apart.
        expect_ok(image, id_option + QStringList{"put", "0", host_file("a", bytes_of(3000, seed))});
        // 1024 bytes fill a sector exactly, and the single byte of the next file starts one. Index
        // 15 is the last of the 16 files.
        expect_ok(image,
                  id_option + QStringList{"put", "5", host_file("b", bytes_of(1024, seed + 1))});
        expect_ok(image,
                  id_option + QStringList{"put", "15", host_file("c", bytes_of(1, seed + 2))});
    }

    // saved.img: the dump of a store with store id `id`.
    void saved_store(std::uint32_t id) const
    {
        // With seed 5, file 0 of the saved store is bytes_of(3000, 5), which the restore test
        // looks for in the end.
        make_store("source.img", id, 5);
        // dump refuses a file that exists unless it gets --force, and this helper may run again
        // within one test.
        QFile::remove(path("saved.img"));
        expect_ok("source.img", {"--store-id", QString::number(id), "dump", path("saved.img")});
    }

    // Changes image bytes directly, past every check of the tool. The file is closed when the
    // helper returns, so the next process sees the change.
    void poke(const QString& image, std::uint32_t offset, const QByteArray& bytes) const
    {
        QFile file(path(image));
        // Opening for reading and writing keeps the rest of the image; write-only mode would cut
        // the file to nothing first.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The number of the bank that is current, 0 or 1; the tests take 1 minus it for the other one.
    // The image must reach past the word, since four bytes are loaded from what mid returns.
    std::uint32_t bank_word(const QString& image) const
    {
        const QByteArray bytes = read_all(path(image)).mid(static_cast<int>(bank_word_offset), 4);
        return load_u32_le(reinterpret_cast<const unsigned char*>(bytes.constData()));
    }

    // Flips one bit of the checksum of bank `bank`: the directory no longer mounts.
    void damage_bank(const QString& image, std::uint32_t bank) const
    {
        // The checksum is the last four bytes of the bank's directory. The entries and the store
        // id before it stay as they were, so a command can still report the id of a store that no
        // longer mounts.
        const std::uint32_t at = directory_bank_offset(bank) + directory_length - 4;
        QByteArray word = read_all(path(image)).mid(static_cast<int>(at), 4);
        // One changed bit is enough for a mismatch. A second call for the same bank would flip it
        // back and repair the directory.
        word[0] = static_cast<char>(word[0] ^ 1);
        poke(image, at, word);
    }

    // The bytes that dump and restore carry. A file that ends early gives fewer of them, so a
    // comparison with a whole region fails.
    QByteArray region(const QString& file) const
    {
        return read_all(path(file)).mid(region_begin, region_size);
    }

    // Removes itself and every image in it when the fixture object goes at the end of the test.
    QTemporaryDir folder;
};

TEST_F(ServiceCommands, DumpAndRestoreRoundTripByteForByte)
{
    make_store("a.img", 3, 10);
    // The store has id 3 and not the default, so the id must be given for the dump to report that
    // it mounts.
    const ProcessRun dumped = on("a.img", {"--store-id", "3", "dump", path("saved.img")});
    ASSERT_EQ(dumped.status, 0) << dumped.err.toStdString();
    EXPECT_TRUE(dumped.out.contains("its store mounts with store id 3"))
        << dumped.out.toStdString();
    EXPECT_TRUE(dumped.err.isEmpty()) << "no progress when standard error is not a terminal";

    // The dump is an image: the store's region as it was, zeros elsewhere, 589824 bytes.
    const QByteArray saved = read_all(path("saved.img"));
    ASSERT_EQ(saved.size(), dump_size);
    // Digests are compared so that a failure prints two short strings and not two regions of
    // 515072 bytes.
    EXPECT_EQ(sha256(region("saved.img")), sha256(region("a.img")));
    EXPECT_EQ(saved.left(region_begin), QByteArray(region_begin, '\0'));
    // From 552960 to the end these are 589824 - 37888 - 515072 = 36864 bytes.
    EXPECT_EQ(saved.mid(region_begin + region_size),
              QByteArray(dump_size - region_begin - region_size, '\0'));
    EXPECT_EQ(get("saved.img", 0, 3), bytes_of(3000, 10));

    // Onto another store, in a longer image with other data outside the store.
    make_store("b.img", 0, 20, 1 << 20, 99);
    // This image has 1048576 bytes, more than a dump, and a pattern outside the store. A restore
    // that copied the whole dump would cut it short or write zeros over that pattern.
    const QByteArray b_before = read_all(path("b.img"));
    // --any-id is needed because the saved store has id 3 and the default is 0; --force is needed
    // because b.img already holds a store.
    const ProcessRun restored = on("b.img", {"--any-id", "--force", "restore", path("saved.img")});
    ASSERT_EQ(restored.status, 0) << restored.err.toStdString();
    EXPECT_TRUE(restored.out.contains("it mounts with store id 3")) << restored.out.toStdString();
    EXPECT_TRUE(restored.err.isEmpty());
    const QByteArray b_after = read_all(path("b.img"));
    ASSERT_EQ(b_after.size(), b_before.size());
    EXPECT_EQ(sha256(region("b.img")), sha256(region("saved.img")));
    EXPECT_EQ(b_after.left(region_begin), b_before.left(region_begin));
    EXPECT_EQ(sha256(b_after.mid(region_begin + region_size)),
              sha256(b_before.mid(region_begin + region_size)));
    // The id came over with the region, so the reads now need 3. The contents are those of seeds
    // 10 to 12, not the 20 to 22 that b.img had.
    EXPECT_EQ(get("b.img", 0, 3), bytes_of(3000, 10));
    EXPECT_EQ(get("b.img", 5, 3), bytes_of(1024, 11));
    EXPECT_EQ(get("b.img", 15, 3), bytes_of(1, 12));

    // And back out: a dump of the restored store is the first dump again.
    expect_ok("b.img", {"--store-id", "3", "dump", path("again.img")});
    // The whole files can be compared, although b.img has a pattern outside the store, because a
    // dump writes zeros there and copies nothing from the image.
    EXPECT_EQ(sha256(read_all(path("again.img"))), sha256(saved));
}

TEST_F(ServiceCommands, RestoreOntoABlankImageNeedsNoForce)
{
    make_store("a.img", 0, 1);
    expect_ok("a.img", {"dump", path("saved.img")});
    ASSERT_TRUE(write_all(path("blank.img"), QByteArray(dump_size, '\0')));
    const ProcessRun run = on("blank.img", {"restore", path("saved.img"), "--json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject data = json_of(run)["data"].toObject();
    // Nothing stood in the zeroed region, so nothing was replaced and the missing --force did not
    // matter.
    EXPECT_EQ(data["replaced"], QJsonValue(false));
    // The same five writes that the progress line counts as "write 2 of 5" on a terminal.
    EXPECT_EQ(data["transfers"], QJsonValue(5));
    EXPECT_EQ(data["mounts"], QJsonValue(true));
    // Both files have the same length and zeros outside the store, so equality holds for every
    // byte and not just for the region.
    EXPECT_EQ(read_all(path("blank.img")), read_all(path("saved.img")));
}

// One refused restore. {saved} and {target} in the arguments and the message are replaced with the
// full paths when the case runs.
struct Refusal {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and get the test as their
    // argument.
    void (*prepare)(ServiceCommands&);  // makes saved.img, and target.img holding a store
    QStringList arguments;              // after --image target.img
    int status;
    // A part of standard error that must be there; other text may stand around it.
    const char* message;
};

TEST_F(ServiceCommands, RestoreRefusesWhatItShouldAndLeavesTheTargetAsItWas)
{
    // Where the saved store does not mount, the exit status is 20 plus the mount result: 2 gives
    // 22, 3 gives 23 and 8 gives 28. Other refusals end with 1, and a wrong command line with 2.
    const Refusal refusals[] = {
        {"no magic",
         [](ServiceCommands& t) {
             t.make_store("source.img", 0, 5);
             // The magic is overwritten in the source image before the dump. The dump still
             // succeeds, because it does not ask for a store that mounts, and so carries the
             // damage into saved.img.
             t.poke("source.img", magic_offset, "\x01\x02\x03\x04");
             t.expect_ok("source.img", {"dump", t.path("saved.img")});
         },
         {"--force", "restore", "{saved}"},
         22,
         "the saved store {saved} does not mount with store id 0: the header does not carry the "
         "magic (result 2); restore writes only a store that mounts"},
        {"damaged directory",
         [](ServiceCommands& t) {
             t.make_store("source.img", 0, 5);
             // The bank to damage is read from the bank word; damage to the other bank would leave
             // a store that mounts.
             t.damage_bank("source.img", t.bank_word("source.img"));
             t.expect_ok("source.img", {"dump", t.path("saved.img")});
         },
         {"--force", "restore", "{saved}"},
         23,
         "the directory checksum does not match (result 3)"},
        {"another store id",
         [](ServiceCommands& t) { t.saved_store(7); },
         {"--force", "restore", "{saved}"},
         28,
         "the store id differs (result 8); restore writes only a store that mounts; it holds "
         "store id 7 (--store-id 7 or --any-id restores it)"},
        {"not blank without --force",
         [](ServiceCommands& t) { t.saved_store(0); },
         {"restore", "{saved}"},
         1,
         "holds a store with store id 0 and 3 files in 5 sectors, which a restore erases; give "
         "--force"},
        {"a short file",
         [](ServiceCommands& t) {
             // One byte less than the 552960 that reach the store's end, the longest file that is
             // still too short.
             ASSERT_TRUE(write_all(t.path("saved.img"), QByteArray(552959, '\0')));
         },
         {"--force", "restore", "{saved}"},
         1,
         "holds 552959 bytes, fewer than the 552960 up to the store's end"},
        {"a missing file",
         [](ServiceCommands&) {},
         {"--force", "restore", "{saved}"},
         1,
         "cannot open {saved}"},
        {"onto itself",
         [](ServiceCommands&) {},
         {"--force", "restore", "{target}"},
         1,
         "refusing to restore {target} from itself"},
        {"both kinds of store id",
         [](ServiceCommands& t) { t.saved_store(0); },
         {"--store-id", "0", "--any-id", "restore", "{saved}"},
         2,
         "give --store-id N or --any-id, not both"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // The missing-file case prepares nothing and depends on this removal; otherwise it would
        // find the dump of the case before.
        QFile::remove(path("saved.img"));
        make_store("target.img", 0, 30);
        r.prepare(*this);
        // Taken after prepare and just before the command, so a difference afterwards comes from
        // the command alone.
        const QByteArray before = fingerprint(path("target.img"));
        QStringList arguments{"--image", path("target.img")};
        // A copy of each argument, because replace changes the string in place and the table is
        // constant.
        for (QString argument : r.arguments)
            arguments << argument.replace("{saved}", path("saved.img"))
                             .replace("{target}", path("target.img"));
        const ProcessRun run = sramctl(arguments);
        EXPECT_EQ(run.status, r.status) << run.err.toStdString();
        const QString message = QString(r.message)
                                    .replace("{saved}", path("saved.img"))
                                    .replace("{target}", path("target.img"));
        EXPECT_TRUE(run.err.contains(message.toUtf8())) << run.err.toStdString();
        EXPECT_EQ(fingerprint(path("target.img")), before);
    }
    // The store id that the saved store holds, taken with --any-id.
    saved_store(7);
    // target.img still holds the store of the last case, so this restore needs --force as well as
    // --any-id.
    expect_ok("target.img", {"--any-id", "--force", "restore", path("saved.img")});
    EXPECT_EQ(get("target.img", 0, 7), bytes_of(3000, 5));
}

TEST_F(ServiceCommands, DumpNeverOverwritesByAccident)
{
    make_store("a.img", 0, 1);
    ASSERT_TRUE(write_all(path("taken.img"), "something else"));
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    // Taken once for all the cases; the image is compared after the last of them, when no refused
    // dump may have changed it.
    const QByteArray image_before = fingerprint(path("a.img"));
    struct Case {
        QStringList arguments;
        int status;
        QString message;
    };
    // --force permits replacing another file, but not dumping an image onto itself. Status 1 goes
    // with a refused target, status 2 with a command line that names no usable FILE.
    const Case cases[] = {
        {{"dump", path("taken.img")}, 1, path("taken.img") + " exists already; give --force"},
        {{"--force", "dump", path("a.img")},
         1,
         "refusing to dump " + path("a.img") + " onto itself"},
        {{"dump", path("folder")}, 1, "is a directory"},
        {{"dump", "-"}, 2, "name a FILE, not standard output"},
        {{"dump"}, 2, "usage: sramctl dump [options] FILE"},
    };
    for (const Case& c : cases) {
        const ProcessRun run = on("a.img", c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message.toUtf8())) << run.err.toStdString();
    }
    EXPECT_EQ(read_all(path("taken.img")), QByteArray("something else"));
    EXPECT_EQ(fingerprint(path("a.img")), image_before);
    // The same target with --force goes through, which shows that the refusal came from the file's
    // existence and from nothing else about it.
    expect_ok("a.img", {"--force", "dump", path("taken.img")});
    EXPECT_EQ(region("taken.img"), region("a.img"));
}

// A store that does not mount is dumped all the same: it is what a service engineer saves first.
TEST_F(ServiceCommands, DumpSavesAStoreThatDoesNotMount)
{
    make_store("a.img", 4, 1);
    damage_bank("a.img", bank_word("a.img"));
    const ProcessRun run = on("a.img", {"--store-id", "4", "dump", path("saved.img"), "--json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject data = json_of(run)["data"].toObject();
    // Result 3 is the checksum mismatch. It is reported as data while the exit status stays 0,
    // since the bytes were saved.
    EXPECT_EQ(data["mount_result"], QJsonValue(3));
    // The id can still be read from the damaged directory, because damage_bank changes nothing but
    // the checksum.
    EXPECT_EQ(data["held_store_id"], QJsonValue(4));
    // The whole region is read in a single device transfer.
    EXPECT_EQ(data["transfers"], QJsonValue(1));
    EXPECT_EQ(data["bytes"], QJsonValue(dump_size));
    EXPECT_EQ(region("saved.img"), region("a.img"));
}

// Two commits: file 0 holds "first" in the bank that the bank word does not name, "second" in
// the current one.
class Recover : public ServiceCommands {
protected:
    // RefusesAndSaysWhy calls this again for each case, so it must start from nothing: format then
    // makes x.img anew.
    void SetUp() override
    {
        ServiceCommands::SetUp();
        QFile::remove(path("x.img"));
        expect_ok("x.img", {"format"});
        expect_ok("x.img", {"put", "0", host_file("first", bytes_of(2500, 1))});
        // This put lies between the two of file 0. Each put commits into the bank that is not
        // current, so the bank before the last lists file 0 with 2500 bytes and file 2 with 900.
        expect_ok("x.img", {"put", "2", host_file("other", bytes_of(900, 3))});
        expect_ok("x.img", {"put", "0", host_file("second", bytes_of(1200, 2))});
        // Kept in a member because recover --apply changes the word in the image, and the tests
        // compare with the bank from before.
        current = bank_word("x.img");
    }
    std::uint32_t current = 0;
};

TEST_F(Recover, BringsBackThePreviousCommitWhenTheCurrentDirectoryIsDamaged)
{
    damage_bank("x.img", current);
    // A damaged current directory is not passed over in silence: ls fails with 20 plus result 3,
    // and does not turn to the other bank by itself.
    EXPECT_EQ(on("x.img", {"ls"}).status, 23);
    // Read after the damage, so it is the state that recover without --apply must leave, and the
    // one that --apply is compared with.
    const QByteArray damaged = read_all(path("x.img"));

    const ProcessRun shown = on("x.img", {"recover", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err.toStdString();
    const QJsonObject data = json_of(shown)["data"].toObject();
    EXPECT_EQ(data["possible"], QJsonValue(true));
    EXPECT_EQ(data["applied"], QJsonValue(false));
    EXPECT_EQ(data["current_result"], QJsonValue(3));
    EXPECT_EQ(data["other_bank"], QJsonValue(static_cast<int>(1 - current)));
    const QJsonArray files = data["files"].toArray();
    ASSERT_EQ(files.size(), 16);
    EXPECT_EQ(files[0].toObject()["size"], QJsonValue(2500));  // the commit before the last
    EXPECT_EQ(files[2].toObject()["size"], QJsonValue(900));
    EXPECT_EQ(read_all(path("x.img")), damaged) << "without --apply nothing changes";
    EXPECT_EQ(files[0].toObject()["sha256"].toString().toLatin1(), sha256(bytes_of(2500, 1)));
    const ProcessRun text = on("x.img", {"recover"});
    EXPECT_TRUE(text.out.contains("It is the commit before the last; or the commit a failed "
                                  "commit would have made"))
        << text.out.toStdString();
    EXPECT_TRUE(
        text.out.contains("   0  2500 bytes, 3 sectors, SHA-256 " + sha256(bytes_of(2500, 1))))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("compare their sizes and SHA-256 with your own copies"));

    // The next step it prints runs as printed.
    const QByteArray hint = "run: sramctl ";
    const int at = text.out.indexOf(hint);
    ASSERT_GE(at, 0) << text.out.toStdString();
    // Everything after the hint counts as the command, split at spaces. It must therefore be the
    // last thing printed, and the temporary folder's path must hold no space.
    const QStringList printed = QString::fromLocal8Bit(text.out.mid(at + hint.size()))
                                    .trimmed()
                                    .split(' ', Qt::SkipEmptyParts);
    EXPECT_EQ(printed, (QStringList{"--image", path("x.img"), "recover", "--apply"}));
    // The printed arguments already begin with --image and the full path, so they are run without
    // on().
    const ProcessRun applied = sramctl(printed);
    ASSERT_EQ(applied.status, 0) << applied.err.toStdString();
    EXPECT_TRUE(applied.out.contains("the store mounts again")) << applied.out.toStdString();
    const QByteArray after = read_all(path("x.img"));
    ASSERT_EQ(after.size(), damaged.size());
    // Recovery may change the four bytes of the bank word and nothing else. The damaged checksum
    // stays damaged; the store mounts because the word now names the other bank.
    for (int i = 0; i < after.size(); ++i) {
        if (after[i] != damaged[i]) {
            EXPECT_TRUE(i >= static_cast<int>(bank_word_offset) &&
                        i < static_cast<int>(bank_word_offset) + 4)
                << "byte " << i << " changed";
        }
    }
    EXPECT_EQ(bank_word("x.img"), 1 - current);
    // File 0 is back to its first contents, and the 1200 bytes of the last put are no longer what
    // the store gives.
    EXPECT_EQ(get("x.img", 0), bytes_of(2500, 1));
    EXPECT_EQ(get("x.img", 2), bytes_of(900, 3));
    EXPECT_EQ(on("x.img", {"check"}).status, 0);
}

TEST_F(Recover, RefusesAndSaysWhy)
{
    struct Case {
        const char* what;
        bool damage_current;
        bool damage_other;
        QStringList arguments;
        int status;
        const char* message;
    };
    // In the last case the store is intact and just the id asked for is wrong. The refusal is then
    // 28, 20 plus result 8, and not the message that there is nothing to recover.
    const Case cases[] = {
        {"current mounts",
         false,
         false,
         {"recover", "--apply"},
         1,
         "cannot recover {image}: the current directory mounts: there is nothing to recover"},
        {"both damaged",
         true,
         true,
         {"recover", "--apply"},
         23,
         "the other bank does not hold a directory that mounts either"},
        {"another store id",
         false,
         false,
         {"--store-id", "4", "recover"},
         28,
         "belongs to another store id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the store again and reads `current` again; the damage of one case would otherwise
        // reach the next.
        SetUp();
        if (c.damage_current)
            damage_bank("x.img", current);
        if (c.damage_other)
            damage_bank("x.img", 1 - current);
        const QByteArray before = fingerprint(path("x.img"));
        // With --json the reason still goes to standard error, while standard output carries the
        // object that the check of "possible" reads.
        const ProcessRun run = on("x.img", c.arguments + QStringList{"--json"});
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString(c.message).replace("{image}", path("x.img")).toUtf8()))
            << run.err.toStdString();
        EXPECT_EQ(json_of(run)["data"].toObject()["possible"], QJsonValue(false));
        EXPECT_EQ(fingerprint(path("x.img")), before);
    }
}

// ---- export and import

QJsonObject manifest_of(const QString& folder)
{
    // A missing or unreadable manifest gives an empty object, and the checks of its entries then
    // fail.
    return QJsonDocument::fromJson(read_all(QDir(folder).filePath("manifest.json"))).object();
}

TEST_F(ServiceCommands, ExportAndImportMoveTheFilesBetweenStores)
{
    make_store("a.img", 0, 10);
    const ProcessRun exported = on("a.img", {"export", path("files"), "--json"});
    ASSERT_EQ(exported.status, 0) << exported.err.toStdString();
    // 4025 bytes: the files' own lengths are added up, not the sectors they fill.
    EXPECT_EQ(json_of(exported)["data"].toObject()["bytes"], QJsonValue(3000 + 1024 + 1));

    // One host file per store file, and the manifest: store id, sizes and SHA-256 of each.
    const QDir files(path("files"));
    // The 16 files and the manifest. The 13 empty files are exported too, as empty host files,
    // which is what lets an import empty them elsewhere.
    EXPECT_EQ(files.entryList(QDir::Files).size(), 17);
    const QJsonObject manifest = manifest_of(path("files"));
    EXPECT_EQ(manifest["store_id"], QJsonValue(0));
    const QJsonArray entries = manifest["files"].toArray();
    ASSERT_EQ(entries.size(), 16);
    for (int i = 0; i < 16; ++i) {
        const QJsonObject entry = entries[i].toObject();
        // Read with get, so that the export is compared with another way out of the store and not
        // with itself.
        const QByteArray stored = get("a.img", i);
        EXPECT_EQ(entry["index"], QJsonValue(i));
        EXPECT_EQ(entry["size"], QJsonValue(stored.size()));
        EXPECT_EQ(entry["sha256"], QJsonValue(QString(sha256(stored))));
        // The index has two digits with a leading zero: 5 gives file05.bin and 15 gives
        // file15.bin.
        EXPECT_EQ(read_all(files.filePath(QString("file%1.bin").arg(i, 2, 10, QChar('0')))),
                  stored);
    }

    // Into a store that holds other files: every file of the folder replaces its own, in one
    // commit.
    ASSERT_TRUE(write_all(path("b.img"), QByteArray(dump_size, '\0')));
    expect_ok("b.img", {"format"});
    // File 7 takes 4 sectors, and file 0 below takes 9 for its 9000 bytes. File 7 is empty in the
    // folder, so the import must empty it.
    expect_ok("b.img", {"put", "7", host_file("seven", bytes_of(4000, 7))});
    expect_ok("b.img", {"put", "0", host_file("zero", bytes_of(9000, 8))});
    const ProcessRun imported = on("b.img", {"import", path("files"), "--json"});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    const QJsonObject data = json_of(imported)["data"].toObject();
    EXPECT_EQ(data["commits"], QJsonValue(1));
    EXPECT_EQ(data["committed"], QJsonValue(true));
    // 3000, 1024 and 1 bytes need 3 + 1 + 1 sectors; the empty files need none.
    EXPECT_EQ(data["sectors_needed"], QJsonValue(5));
    // 487 sectors. The 4 and 9 sectors of the old files are not counted as free, although this
    // very import replaces both files, because they stay in use until the commit.
    EXPECT_EQ(data["sectors_free"], QJsonValue(500 - 4 - 9));
    EXPECT_EQ(data["files"].toArray().size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(get("b.img", i), get("a.img", i)) << "file " << i;
    EXPECT_TRUE(imported.err.isEmpty());
}

struct FolderDamage {
    const char* what;
    void (*damage)(const QDir& folder);
    // Options in place of --store-id 5. When the list is empty, the case runs with id 5, on a
    // target formatted with that id.
    QStringList options;
    int status;
    const char* message;
    bool edit = false;  // a file edited as a person may, which --rehash takes
};

// Writes the manifest back as valid JSON, so that an import refuses the edited value and not the
// syntax.
void edit_manifest(const QDir& folder, void (*edit)(QJsonObject&))
{
    QJsonObject manifest = manifest_of(folder.path());
    edit(manifest);
    write_all(folder.filePath("manifest.json"), QJsonDocument(manifest).toJson());
}

QJsonObject& first_entry_edited(QJsonObject& manifest, const char* key, const QJsonValue& value)
{
    // toArray and toObject give copies. The changed entry must be put back into the array and the
    // array into the manifest, or the edit would be lost.
    QJsonArray entries = manifest["files"].toArray();
    QJsonObject entry = entries[0].toObject();
    entry[key] = value;
    entries[0] = entry;
    manifest["files"] = entries;
    return manifest;
}

TEST_F(ServiceCommands, ImportChecksTheWholeFolderBeforeItWritesAnything)
{
    make_store("a.img", 5, 10);
    // The two ids in the manifest cases lie outside what 32 unsigned bits hold, 1e20 above and -5
    // below. The last case must stay last: its undamaged folder and its target with id 0 are used
    // again after the loops.
    const FolderDamage cases[] = {
        {"missing folder",
         [](const QDir& f) { QDir(f).removeRecursively(); },
         {},
         1,
         "is not a folder"},
        {"no manifest",
         [](const QDir& f) { QFile::remove(f.filePath("manifest.json")); },
         {},
         1,
         "cannot open"},
        {"not JSON",
         [](const QDir& f) { write_all(f.filePath("manifest.json"), "{ files"); },
         {},
         1,
         "is not a manifest of exported store files"},
        {"a store id no store can have",
         [](const QDir& f) { edit_manifest(f, [](QJsonObject& m) { m["store_id"] = 1e20; }); },
         {},
         1,
         "is not a manifest of exported store files"},
        {"a negative store id",
         [](const QDir& f) { edit_manifest(f, [](QJsonObject& m) { m["store_id"] = -5; }); },
         {},
         1,
         "is not a manifest of exported store files"},
        {"a file changed",
         [](const QDir& f) { write_all(f.filePath("file00.bin"), bytes_of(3000, 99)); },
         {},
         1,
         "does not have the SHA-256 that the manifest gives",
         true},
        {"a file cut short",
         [](const QDir& f) { write_all(f.filePath("file05.bin"), bytes_of(1000, 11)); },
         {},
         1,
         "file05.bin holds 1000 bytes, and the manifest says 1024",
         true},
        {"a file missing",
         [](const QDir& f) { QFile::remove(f.filePath("file15.bin")); },
         {},
         1,
         "file15.bin is missing, and the manifest lists it: to empty file 15, put an empty "
         "file15.bin there; to keep the store's file 15 as it is, take its entry out of the "
         "manifest"},
        {"a SHA-256 in capitals",
         [](const QDir& f) {
             edit_manifest(f, [](QJsonObject& m) {
                 // The digest is the right one apart from its case, so a comparison that ignored
                 // case would accept it.
                 const QString digest = m["files"].toArray()[0].toObject()["sha256"].toString();
                 first_entry_edited(m, "sha256", digest.toUpper());
             });
         },
         {},
         1,
         "the manifest gives file 0 a SHA-256 that is not 64 lower-case hex digits"},
        {"no SHA-256",
         [](const QDir& f) {
             // The key is there, but with a number and not a string.
             edit_manifest(f, [](QJsonObject& m) { first_entry_edited(m, "sha256", 7); });
         },
         {},
         1,
         "the manifest gives file 0 a SHA-256 that is not 64 lower-case hex digits"},
        {"a name outside the folder",
         [](const QDir& f) {
             // Seen from the folder, ../a.img does exist: it is the source image. The refusal can
             // therefore not come from a file that is missing.
             edit_manifest(f, [](QJsonObject& m) { first_entry_edited(m, "file", "../a.img"); });
         },
         {},
         1,
         "the manifest names file 0 '../a.img', not 'file00.bin'"},
        {"a file listed twice",
         [](const QDir& f) {
             // The first entry becomes a second one for index 1 but still names file00.bin, and
             // the refusal is about that name.
             edit_manifest(f, [](QJsonObject& m) { first_entry_edited(m, "index", 1); });
         },
         {},
         1,
         "names file 1 'file00.bin'"},
        {"another store id",
         [](const QDir&) {},
         {"--store-id", "0"},
         1,
         "holds files exported from a store with store id 5, not 0: give --any-id"},
    };
    // --rehash takes an edited file as it is, and nothing else that an import refuses: every
    // other case is refused with it as without it.
    for (const bool rehash : {false, true}) {
        // The first pass runs all 13 cases. The second leaves out the two marked as edits, which
        // --rehash would take, and runs the other 11.
        for (const FolderDamage& c : cases) {
            if (rehash && c.edit)
                continue;
            SCOPED_TRACE(std::string(c.what) + (rehash ? ", with --rehash" : ""));
            // export writes into an existing folder with files only with --force, so the damaged
            // folder of the case before goes first.
            QDir(path("files")).removeRecursively();
            expect_ok("a.img", {"--store-id", "5", "export", path("files")});
            ASSERT_TRUE(write_all(path("b.img"), QByteArray(dump_size, '\0')));
            // The target gets the id that the import will ask for. In the store id case both are
            // 0, so the target mounts and the refusal is about the id in the manifest.
            expect_ok("b.img", {"--store-id", c.options.isEmpty() ? "5" : "0", "format"});
            expect_ok("b.img", {"--store-id", c.options.isEmpty() ? "5" : "0", "put", "3",
                                host_file("three", "kept")});
            c.damage(QDir(path("files")));
            // After the export, the damage and the target's own file 3, so that it covers nothing
            // but the import.
            const QByteArray before = fingerprint(path("b.img"));
            const QStringList id = c.options.isEmpty() ? QStringList{"--store-id", "5"} : c.options;
            const ProcessRun run =
                on("b.img", id + QStringList{"import", path("files")} +
                                (rehash ? QStringList{"--rehash"} : QStringList{}));
            EXPECT_EQ(run.status, c.status) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
            EXPECT_EQ(fingerprint(path("b.img")), before);
        }
    }
    // With --any-id, files of another store id go in.
    expect_ok("b.img", {"--any-id", "import", path("files")});
    // The store keeps its own id 0, since an import brings files and not the id; the default id of
    // get therefore still fits. File 3 held "kept" and is empty now, because the manifest lists it
    // as empty.
    EXPECT_EQ(get("b.img", 0), bytes_of(3000, 10));
    EXPECT_TRUE(get("b.img", 3).isEmpty());
}

TEST_F(ServiceCommands, ExportWritesOnlyIntoAFolderThatHoldsNothing)
{
    make_store("a.img", 0, 10);
    ASSERT_TRUE(QDir().mkpath(path("full")));
    ASSERT_TRUE(write_all(path("full/notes.txt"), "mine"));
    const ProcessRun refused = on("a.img", {"export", path("full")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("holds files already; give --force"))
        << refused.err.toStdString();
    // A refused export leaves the folder with the one file it had.
    EXPECT_EQ(QDir(path("full")).entryList(QDir::Files), QStringList{"notes.txt"});
    // export makes the folder it is given, but not a missing folder above it.
    const ProcessRun no_parent = on("a.img", {"export", path("missing/files")});
    EXPECT_EQ(no_parent.status, 1);
    EXPECT_TRUE(no_parent.err.contains("does not exist")) << no_parent.err.toStdString();
    const ProcessRun a_file = on("a.img", {"export", path("a.img")});
    EXPECT_EQ(a_file.status, 1);
    EXPECT_TRUE(a_file.err.contains("exists and is not a folder")) << a_file.err.toStdString();
    expect_ok("a.img", {"--force", "export", path("full")});
    // --force lets the export write among other files; it does not clear the folder.
    EXPECT_EQ(read_all(path("full/notes.txt")), QByteArray("mine"));
    EXPECT_EQ(read_all(path("full/file00.bin")), bytes_of(3000, 10));
}

// What a folder holds: a line for each name, with its file's fingerprint, or what stands there
// instead.
std::string state_of(const QString& folder)
{
    QStringList state;
    const QDir dir(folder);
    // Hidden and System bring in dot files, FIFOs, devices and links without a target, which the
    // plain filter leaves out. QDir sorts by name unless told otherwise, so two states of the same
    // folder compare line by line.
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        QString what = "something else";
        // Links are asked about first, because isFile and isDir look at what a link points to.
        if (entry.isSymLink())
            what = "a link to " + entry.symLinkTarget();
        else if (entry.isFile())
            what = QString::fromLatin1(fingerprint(entry.filePath()));
        else if (entry.isDir())
            what = "a folder";
        state << entry.fileName() + ": " + what;
    }
    return state.join('\n').toStdString();
}

// A name of the export that is neither missing nor a regular file is refused before anything is
// written: the folder keeps the old export whole, never half of a new one.
TEST_F(ServiceCommands, ExportRefusesANameOfAnotherKindBeforeItWritesAny)
{
    make_store("a.img", 0, 10);
    // Another seed than a.img, so that a file overwritten by the new export has another
    // fingerprint.
    make_store("old.img", 0, 30);
    struct Case {
        const char* name;
        // Puts the other kind of thing at the path and returns whether that worked, so a system
        // that refuses it fails the test's setup and not its result.
        bool (*make)(const QString& path);
        const char* kind;
    };
    // manifest.json and file15.bin are there as well as an early name: a check made while writing
    // would have replaced other files before it got to them. The last case is a link, and the
    // refusal names the kind of its target.
    const Case cases[] = {
        {"file03.bin", [](const QString& p) { return QDir().mkdir(p); }, "a directory"},
        {"manifest.json", [](const QString& p) { return QDir().mkdir(p); }, "a directory"},
#if !defined(_WIN32)
        {"file03.bin",
         [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "a FIFO"},
        {"file15.bin", [](const QString& p) { return QFile::link("/dev/null", p); },
         "a character device"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " is " + c.kind);
        QDir(path("files")).removeRecursively();
        expect_ok("old.img", {"export", path("files")});
        const QString name = QDir(path("files")).filePath(c.name);
        // The exported file must go first, because a directory, a FIFO or a link cannot be made at
        // a name that is taken.
        ASSERT_TRUE(QFile::remove(name));
        ASSERT_TRUE(c.make(name));
        const std::string before = state_of(path("files"));
        // --force removes the objection that the folder holds files, which leaves the kind of the
        // one name as the reason to refuse.
        const ProcessRun run = on("a.img", {"--force", "export", path("files")});
        EXPECT_EQ(run.status, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QByteArray(c.name) + " there is " + c.kind))
            << run.err.toStdString();
        EXPECT_EQ(state_of(path("files")), before);
    }
}

// ---- Files too large to replace beside their old copy

struct StepsCase {
    const char* what;
    QStringList arguments;  // after --image x.img; {big} and {files} stand for their paths
    int status;
    const char* message;  // in standard error, or standard output on success
    // The commits that a successful run reports; the refused cases do not compare it.
    int commits;
};

// File 0 holds 300 sectors and file 1 holds 100: new contents of 300 sectors for file 0 need
// 300 free, and 100 are.
TEST_F(ServiceCommands, FilesAboveHalfTheStoreAreReplacedInStepsOnlyWhenAsked)
{
    const QByteArray old_big = bytes_of(300 * 1024, 1);
    // Ten bytes less than 300 full sectors still need 300, and the different length tells the new
    // contents from the old.
    const QByteArray new_big = bytes_of(300 * 1024 - 10, 2);
    host_file("big", new_big);
    // The import needs 300 + 50 = 350 sectors. With a slot limit of 350, the 400 sectors in use
    // leave 0 free and not a negative count; emptying file 0 leaves 100 in use, and so 250 free,
    // still less than 300.
    const StepsCase cases[] = {
        {"put refused",
         {"put", "0", "{big}"},
         1,
         "put: the new contents of file 0 need 300 free sectors and the store has 100 "
         "(copy-on-write keeps every sector that a write replaces until the commit); nothing "
         "was written. With --in-steps, file 0 is emptied and committed first, then written "
         "and committed: a power cut between the two steps leaves file 0 empty and every other "
         "file as it was",
         0},
        {"put in steps",
         {"put", "0", "{big}", "--in-steps"},
         0,
         "step 1 of 2: file 0 emptied and committed (a power cut between the two steps leaves "
         "file 0 empty and every other file as it was)",
         2},
        {"import refused",
         {"import", "{files}"},
         1,
         "import: the new contents of files 0 and 1 need 350 free sectors and the store has 100",
         0},
        {"import in steps",
         {"import", "{files}", "--in-steps"},
         0,
         "imported 2 files from {files} into {image} in two steps",
         2},
        {"no room even in steps",
         {"--slot-limit", "350", "put", "0", "{big}", "--in-steps"},
         1,
         "need 300 free sectors and the store has 0 (copy-on-write keeps every sector that a "
         "write replaces until the commit), and 250 once file 0 is emptied: they do not fit; "
         "nothing was written",
         0},
    };
    for (const StepsCase& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("x.img"));
        expect_ok("x.img", {"format"});
        expect_ok("x.img", {"put", "0", host_file("old0", old_big)});
        expect_ok("x.img", {"put", "1", host_file("old1", bytes_of(100 * 1024, 3))});
        // The folder: file 0 as the new contents, file 1 of 50 sectors.
        QDir(path("files")).removeRecursively();
        ASSERT_TRUE(write_all(path("y.img"), QByteArray(dump_size, '\0')));
        expect_ok("y.img", {"format"});
        expect_ok("y.img", {"put", "0", path("big")});
        expect_ok("y.img", {"put", "1", host_file("fifty", bytes_of(50 * 1024, 4))});
        expect_ok("y.img", {"export", path("files")});
        // Keeps the first two entries, files 0 and 1. The folder still has all 16 host files, but
        // the import goes by the manifest and leaves the unlisted ones out of its count.
        QJsonObject manifest = manifest_of(path("files"));
        QJsonArray two = manifest["files"].toArray();
        while (two.size() > 2)
            two.removeLast();
        manifest["files"] = two;
        write_all(QDir(path("files")).filePath("manifest.json"), QJsonDocument(manifest).toJson());

        const QByteArray before = fingerprint(path("x.img"));
        QStringList arguments;
        for (QString argument : c.arguments)
            arguments << argument.replace("{big}", path("big")).replace("{files}", path("files"));
        const ProcessRun run = on("x.img", arguments + QStringList{"--json"});
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        const QString message =
            QString(c.message).replace("{files}", path("files")).replace("{image}", path("x.img"));
        // A refusal is run again without --json to read its text. This works because the first run
        // left the image as it was; a successful run is not repeated, as it has already changed
        // the store.
        const ProcessRun text = c.status == 0 ? run : on("x.img", arguments);
        if (c.status == 0) {
            EXPECT_EQ(json_of(run)["data"].toObject()["commits"], QJsonValue(c.commits));
            EXPECT_EQ(get("x.img", 0), new_big);
        } else {
            EXPECT_TRUE(text.err.contains(message.toUtf8())) << text.err.toStdString();
            // Compared after both runs, so neither form of the refused command may write.
            EXPECT_EQ(fingerprint(path("x.img")), before);
            EXPECT_EQ(get("x.img", 0), old_big);
        }
        // The count is reported for refusals too. Which number is expected hangs on the case's
        // name: one that begins with "import" expects 350, the others 300.
        EXPECT_EQ(json_of(run)["data"].toObject()["sectors_needed"].toInt(),
                  QString(c.what).startsWith("import") ? 350 : 300);
    }
}

TEST_F(ServiceCommands, InStepsTakesOneCommitWhenOneIsEnough)
{
    expect_ok("x.img", {"format"});
    // 5000 bytes need 5 of the 500 free sectors. --in-steps permits a second commit but does not
    // cause one.
    const ProcessRun run =
        on("x.img", {"put", "0", host_file("f", bytes_of(5000, 1)), "--in-steps", "--json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(json_of(run)["data"].toObject()["commits"], QJsonValue(1));
    EXPECT_EQ(get("x.img", 0), bytes_of(5000, 1));
}

// New contents that need exactly the sectors that are free go in, in one commit, and with
// --in-steps exactly those that the emptying frees, in two; one sector more is refused before
// anything is written.
struct FitCase {
    const char* what;
    std::vector<std::pair<int, int>> held;  // the store's files before: index and sectors
    QStringList arguments;  // after --image x.img; {new} is file 0's new contents, {files} a
                            // folder with those as file 0 and file 2 of 150 sectors
    int new_size;           // bytes of file 0's new contents
    int commits;            // 0: refused, with `message`
    const char* message = "";
};

TEST_F(ServiceCommands, ContentsThatExactlyFillTheFreeSectorsGoIn)
{
    constexpr int sector = 1024;
    // The store has 500 sectors. Beside 100 held, 399 * 1024 + 1 bytes need exactly the 400 left,
    // and 400 * 1024 + 1 need 401. A limit of 350 leaves 250; the import needs 250 + 150 = 400; in
    // steps, 100 are free and emptying the 300 of file 0 makes 400.
    const FitCase cases[] = {
        {"the whole store into a fresh one", {}, {"put", "0", "{new}"}, 512000, 1},
        {"beside 100 sectors", {{1, 100}}, {"put", "0", "{new}"}, 399 * sector + 1, 1},
        {"one sector more",
         {{1, 100}},
         {"put", "0", "{new}"},
         400 * sector + 1,
         0,
         "the new contents of file 0 need 401 free sectors and the store has 400"},
        {"under a slot limit",
         {{1, 100}},
         {"--slot-limit", "350", "put", "0", "{new}"},
         250 * sector,
         1},
        {"beside the old copy", {{0, 200}, {1, 100}}, {"put", "0", "{new}"}, 200 * sector, 1},
        {"two files imported", {{1, 100}}, {"import", "{files}"}, 250 * sector, 1},
        {"in steps", {{0, 300}, {1, 100}}, {"put", "0", "{new}", "--in-steps"}, 400 * sector, 2},
        {"in steps, one sector more",
         {{0, 300}, {1, 100}},
         {"put", "0", "{new}", "--in-steps"},
         400 * sector + 1,
         0,
         "need 401 free sectors and the store has 100 (copy-on-write keeps every sector that a "
         "write replaces until the commit), and 400 once file 0 is emptied: they do not fit"},
    };
    const QByteArray file2 = bytes_of(150 * sector, 22);
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Seed 20 here, 22 for file 2 and the index itself for the held files: contents that end
        // up in the wrong file are noticed.
        const QByteArray contents = bytes_of(static_cast<std::size_t>(c.new_size), 20);
        QFile::remove(path("x.img"));
        expect_ok("x.img", {"format"});
        for (const auto& [index, sectors] : c.held)
            expect_ok("x.img",
                      {"put", QString::number(index),
                       host_file("held", bytes_of(static_cast<std::size_t>(sectors) * sector,
                                                  static_cast<unsigned>(index)))});
        host_file("new", contents);
        const bool imported = c.arguments.contains("import");
        if (imported) {
            // The folder: files 0 and 2 of an export, and only those in its manifest.
            QDir(path("files")).removeRecursively();
            QFile::remove(path("y.img"));
            expect_ok("y.img", {"format"});
            expect_ok("y.img", {"put", "0", path("new")});
            expect_ok("y.img", {"put", "2", host_file("two", file2)});
            expect_ok("y.img", {"export", path("files")});
            QJsonObject manifest = manifest_of(path("files"));
            const QJsonArray all = manifest["files"].toArray();
            // Entries stand in index order, so all[2] is file 2. File 1 is left out on purpose:
            // the target's own file 1 must outlast the import, and the loop over the held files
            // checks that.
            manifest["files"] = QJsonArray{all[0], all[2]};
            write_all(QDir(path("files")).filePath("manifest.json"),
                      QJsonDocument(manifest).toJson());
        }

        const QByteArray before = fingerprint(path("x.img"));
        QStringList arguments;
        for (QString argument : c.arguments)
            arguments << argument.replace("{new}", path("new")).replace("{files}", path("files"));
        const ProcessRun run = on("x.img", arguments + QStringList{"--json"});
        if (c.commits == 0) {
            EXPECT_EQ(run.status, 1) << run.out.toStdString();
            // Repeated without --json for the message, on an image that the first refusal must
            // have left alone; the fingerprint covers both runs.
            const ProcessRun text = on("x.img", arguments);
            EXPECT_TRUE(text.err.contains(c.message)) << text.err.toStdString();
            EXPECT_EQ(fingerprint(path("x.img")), before);
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(json_of(run)["data"].toObject()["commits"], QJsonValue(c.commits));
        EXPECT_EQ(get("x.img", 0), contents);
        // File 0 was replaced, but a held file beside it must keep its contents even when the
        // store is filled to the last sector.
        for (const auto& [index, sectors] : c.held) {
            if (index != 0) {
                EXPECT_EQ(get("x.img", index), bytes_of(static_cast<std::size_t>(sectors) * sector,
                                                        static_cast<unsigned>(index)))
                    << "file " << index;
            }
        }
        // File 2 has contents only where the import brought them; a put must leave it empty.
        EXPECT_EQ(get("x.img", 2), imported ? file2 : QByteArray());
    }
}

// Progress goes to a terminal only: quiet into a pipe (above), shown on a pseudo-terminal.
TEST_F(ServiceCommands, LongWorkShowsItsProgressOnATerminal)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs a POSIX pseudo-terminal";
#else
    make_store("a.img", 0, 1);
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.isValid());
    const auto progress_of = [&](const QStringList& arguments) {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        // Standard error alone is on the terminal, while standard output stays a pipe to QProcess.
        // Progress must therefore depend on the stream it is written to.
        process.setStandardErrorFile(terminal.side());
        process.start(SRAMCTL, QStringList{"--image", path("a.img")} + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0);
        // The empty result expected of the last run holds only if this gives what was shown since
        // the call before, not everything since the terminal was opened.
        return terminal.shown();
    };
    const QByteArray dumped = progress_of({"dump", path("saved.img")});
    EXPECT_TRUE(dumped.contains("sramctl: dump: reading the store's region, 515072 bytes in one "
                                "transfer"))
        << dumped.toStdString();
    // The image gets its own dump back, so its region already holds a store and --force is needed.
    // The data area is 500 sectors of 1024 bytes.
    const QByteArray restored = progress_of({"--force", "restore", path("saved.img")});
    EXPECT_TRUE(restored.contains("sramctl: restore: write 2 of 5: the data area, 512000 bytes"))
        << restored.toStdString();
    // --json keeps progress quiet even on a terminal.
    EXPECT_TRUE(progress_of({"--json", "--force", "restore", path("saved.img")}).isEmpty());
#endif
}

}  // namespace
