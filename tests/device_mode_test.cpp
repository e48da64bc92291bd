// sramctl --device as a real process on a stand-in board, whose QuorApi has only the four entry
// points and is found on the loader's search path as on a board; and the choice between the
// device and an image, which the tool never makes on its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "support/board.h"
#include "support/file_bytes.h"
#include "support/process.h"

namespace {

constexpr int xram_size = 1 << 20;
constexpr int region_begin = static_cast<int>(sramapp::header_offset);
constexpr int region_end = static_cast<int>(sramapp::store_end);

QJsonObject json_of(const ProcessRun& run)
{
    return QJsonDocument::fromJson(run.out).object();
}

class DeviceMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        xram = folder.filePath("board.xram");
        ASSERT_TRUE(make_board_xram(xram, bytes_of(xram_size, 77)));
        outside_before = outside_the_store();
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // sramctl with the given QuorApi folder as the only one the loader finds.
    ProcessRun sramctl_with(const QString& quorapi_folder, const QStringList& arguments) const
    {
        ProcessSetup setup;
        setup.environment = board_environment(quorapi_folder, xram);
        return run_process(SRAMCTL, arguments, setup);
    }

    // sramctl --device on the stand-in board.
    ProcessRun on_board(const QStringList& arguments) const
    {
        return sramctl_with(BOARD_DIR, QStringList{"--device"} + arguments);
    }

    void expect_ok(const QStringList& arguments) const
    {
        const ProcessRun run = on_board(arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << ": "
                                 << run.err.toStdString();
    }

    QString host_file(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path(name);
    }

    // XRAM outside the store, which a board keeps for other data.
    QByteArray outside_the_store() const
    {
        const QByteArray all = read_all(xram);
        return all.left(region_begin) + all.mid(region_end);
    }

    QTemporaryDir folder;
    QString xram;
    QByteArray outside_before;
};

TEST_F(DeviceMode, WorksOnTheBoardsXramThroughItsOwnQuorApi)
{
    expect_ok({"--store-id", "6", "format"});
    expect_ok({"--store-id", "6", "put", "3", host_file("in.bin", bytes_of(5000, 1))});
    expect_ok({"--store-id", "6", "put", "0", host_file("small.bin", "on the board\n")});

    const ProcessRun listed = on_board({"--store-id", "6", "ls", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    const QJsonObject object = json_of(listed);
    EXPECT_EQ(object["device"], QJsonValue(true));
    const QJsonObject data = object["data"].toObject();
    EXPECT_EQ(data["image"], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(data["used_sectors"].toInt(), 6);
    EXPECT_EQ(data["active_bank"].toInt(), 0);  // two commits after the format's

    const ProcessRun got = on_board({"--store-id", "6", "get", "3"});
    EXPECT_EQ(got.status, 0) << got.err.toStdString();
    EXPECT_EQ(sha256(got.out), sha256(bytes_of(5000, 1)));
    expect_ok({"--store-id", "6", "rm", "3"});
    EXPECT_EQ(on_board({"--store-id", "6", "get", "3"}).out, QByteArray());
    const ProcessRun checked = on_board({"--store-id", "6", "check"});
    EXPECT_EQ(checked.status, 0) << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains("mounts with store id 6")) << checked.out.toStdString();

    // Every command stayed inside the store: the stand-in refuses any transfer outside it, and
    // the bytes there are as they were.
    EXPECT_EQ(sha256(outside_the_store()), sha256(outside_before));
}

TEST_F(DeviceMode, SaysInWordsWhenTheBoardLibraryIsNotFound)
{
    // Set by support/no_installed_quorapi.sh, which runs this program on Linux, where it could
    // not hide a QuorApi that the machine has installed.
    if (qEnvironmentVariableIsSet("QUORAPI_NOT_HIDDEN"))
        GTEST_SKIP() << qEnvironmentVariable("QUORAPI_NOT_HIDDEN").toStdString();
    const QByteArray before = sha256(read_all(xram));
    const ProcessRun run = sramctl_with(QString(), {"--device", "ls"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.startsWith("sramctl: ls: the board library QuorApi was not found"))
        << run.err.toStdString();
    // The advice names where this system's loader looks, and only that: the folders of
    // LD_LIBRARY_PATH and the loader's cache on Linux, sramctl's own folder and PATH on Windows,
    // where the other tests here place the board's library.
#if defined(_WIN32)
    const char* const advice = "; --device needs the board's QuorApi.dll where Windows finds it: "
                               "in sramctl's own folder, the system folders, the current folder "
                               "or a folder of PATH\n";
#else
    const char* const advice = "; --device needs the board's libQuorApi.so where the system's "
                               "loader finds it: in a folder of LD_LIBRARY_PATH, or in /usr/lib "
                               "or another folder of the loader's cache (run ldconfig after "
                               "installing it there)\n";
#endif
    EXPECT_TRUE(QByteArray(run.err).replace("\r\n", "\n").endsWith(advice))
        << run.err.toStdString();

    const ProcessRun json = sramctl_with(QString(), {"--device", "put", "0", "-", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json_of(json)["device"], QJsonValue(true));
    EXPECT_TRUE(json_of(json)["message"].toString().contains("board library QuorApi was not found"))
        << json.out.toStdString();
    EXPECT_EQ(sha256(read_all(xram)), before);
}

// A QuorApi that the loader finds but cannot load is not "not found": the loader's own words
// say what is wrong with it.
TEST_F(DeviceMode, SaysWhenTheBoardLibraryIsFoundButDoesNotLoad)
{
    const QString broken = path("broken");
    ASSERT_TRUE(QDir().mkdir(broken));
#if defined(_WIN32)
    const QString name = "QuorApi.dll";
#else
    const QString name = "libQuorApi.so";
#endif
    QFile junk(QDir(broken).filePath(name));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library at all\n");
    junk.close();
    const ProcessRun run = sramctl_with(broken, {"--device", "ls"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("the board library QuorApi") && run.err.contains("does not load"))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("not found")) << run.err.toStdString();

    const ProcessRun missing = sramctl_with(QString(), {"--device", "ls"});
    EXPECT_FALSE(missing.err.contains(".;")) << "the system's words inside a sentence";
}

// On the device the words are the device's: never "the image".
TEST_F(DeviceMode, SpeaksOfTheDevice)
{
    expect_ok({"--store-id", "6", "format"});
    for (const QStringList& command : {QStringList{"check"}, QStringList{"ls"}}) {
        const ProcessRun run = on_board(command);
        EXPECT_EQ(run.status, 28);
        const QByteArray said = run.out + run.err;
        EXPECT_TRUE(said.contains("the device holds store id 6")) << said.toStdString();
        EXPECT_FALSE(said.contains("image")) << said.toStdString();
    }
}

TEST_F(DeviceMode, RefusesTheSimulatorForABoard)
{
    const ProcessRun run = sramctl_with(SIMULATOR_DIR, {"--device", "ls"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("is the simulated one, not a board's library"))
        << run.err.toStdString();
}

// Image mode loads the simulator by its path, and nothing else will do.
TEST_F(DeviceMode, ImageModeNeedsTheSimulatorsControls)
{
    const QString image = path("xram.img");
    ASSERT_EQ(sramctl_with(BOARD_DIR, {"--image", image, "format"}).status, 0);
    const QByteArray before = sha256(read_all(image));

    ProcessSetup setup;
    setup.environment = board_environment(BOARD_DIR, xram);
    setup.environment << QString("SRAMCTL_SIMULATOR=") + BOARD_LIBRARY;
    const ProcessRun board = run_process(SRAMCTL, {"--image", image, "ls"}, setup);
    EXPECT_EQ(board.status, 1);
    EXPECT_TRUE(board.err.contains("is not the simulated QuorApi: it lacks quorsim_"))
        << board.err.toStdString();

    setup.environment.last() = "SRAMCTL_SIMULATOR=" + path("nothing-here");
    const ProcessRun missing = run_process(SRAMCTL, {"--image", image, "ls"}, setup);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(
        missing.err.contains("the simulated QuorApi, which image mode needs, was not found"))
        << missing.err.toStdString();
    EXPECT_EQ(sha256(read_all(image)), before);
    EXPECT_EQ(sha256(outside_the_store()), sha256(outside_before));
}

TEST_F(DeviceMode, TheToolNeverPicksTheDeviceOnItsOwn)
{
    const QString image = path("xram.img");
    struct Case {
        QStringList arguments;
        QString image_variable;
        int status;
        QByteArray message;
    };
    const Case cases[] = {
        {{"ls"}, "", 2, "no image given: use --image PATH, or --device"},
        {{"--image", image, "--device", "ls"}, "", 2, "give --image PATH or --device, not both"},
        {{"--device", "--durable", "rm", "0"}, "", 2, "--durable is for an image file"},
        {{"--store-id", "2", "format"}, image, 0, "formatted " + image.toUtf8()},
        {{"--store-id", "2", "ls"}, image, 0, "store id 2"},
        // --device wins over the variable.
        {{"--device", "ls"}, image, 22, "the device does not mount"},
    };
    for (const Case& c : cases) {
        ProcessSetup setup;
        setup.environment = board_environment(BOARD_DIR, xram);
        setup.environment << "SRAMCTL_IMAGE=" + c.image_variable;
        const ProcessRun run = run_process(SRAMCTL, c.arguments, setup);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE((run.out + run.err).contains(c.message)) << (run.out + run.err).toStdString();
    }
    EXPECT_EQ(sha256(outside_the_store()), sha256(outside_before));
}

// The same steps on the board and on an image: the board's dump is the image, byte for byte,
// and its SHA-256 is the one these steps give on every platform, so a dump made on a Windows
// board opens on Linux with the same bytes.
constexpr char same_everywhere[] =
    "7fc486dcdcf0291d3924a691b3af80a12ede3fc80ea8b88bca349c8a2e9640ab";

TEST_F(DeviceMode, DumpRestoreAndRecoverOnTheBoard)
{
    const QString image = path("same-steps.img");
    const auto same_steps = [&](const QStringList& target) {
        for (const QStringList& step :
             {QStringList{"format"}, QStringList{"put", "0", host_file("a", bytes_of(3000, 1))},
              QStringList{"put", "2", host_file("b", bytes_of(900, 2))},
              QStringList{"put", "0", host_file("c", bytes_of(1200, 3))}}) {
            const ProcessRun run = sramctl_with(BOARD_DIR, target + step);
            ASSERT_EQ(run.status, 0)
                << step.join(' ').toStdString() << ": " << run.err.toStdString();
        }
    };
    same_steps({"--device"});
    same_steps({"--image", image});

    const QString dump = path("board.img");
    const ProcessRun dumped = on_board({"dump", dump});
    ASSERT_EQ(dumped.status, 0) << dumped.err.toStdString();
    const QByteArray saved = read_all(dump);
    EXPECT_EQ(saved.size(), 589824);
    EXPECT_EQ(sha256(saved), sha256(read_all(image)));
    EXPECT_EQ(sha256(saved).toStdString(), same_everywhere);
    EXPECT_EQ(sha256(saved.mid(region_begin, region_end - region_begin)),
              sha256(read_all(xram).mid(region_begin, region_end - region_begin)));
    // The dump opens as an image.
    const ProcessRun opened = sramctl_with(BOARD_DIR, {"--image", dump, "get", "0"});
    EXPECT_EQ(opened.status, 0) << opened.err.toStdString();
    EXPECT_EQ(sha256(opened.out), sha256(bytes_of(1200, 3)));

    // Restored over another store on the board.
    expect_ok({"--force", "format"});
    expect_ok({"put", "5", host_file("d", bytes_of(7000, 4))});
    EXPECT_EQ(on_board({"restore", dump}).status, 1) << "not blank: needs --force";
    expect_ok({"--force", "restore", dump});
    EXPECT_EQ(sha256(read_all(xram).mid(region_begin, region_end - region_begin)),
              sha256(saved.mid(region_begin, region_end - region_begin)));
    EXPECT_EQ(on_board({"get", "5"}).out, QByteArray());

    // The current directory damaged: recover brings back the commit before the last.
    const QByteArray board = read_all(xram);
    const auto bank_word =
        static_cast<unsigned char>(board[static_cast<int>(sramapp::bank_word_offset)]);
    const auto checksum = static_cast<int>(sramapp::directory_bank_offset(bank_word) +
                                           offsetof(sramapp::SramDirectory, checksum));
    QFile file(xram);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(checksum));
    ASSERT_TRUE(file.putChar(static_cast<char>(board[checksum] ^ 1)));
    file.close();
    EXPECT_EQ(on_board({"ls"}).status, 23);
    const ProcessRun shown = on_board({"recover"});
    EXPECT_EQ(shown.status, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains("   0  3000 bytes, 3 sectors")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("run: sramctl --device recover --apply"))
        << shown.out.toStdString();
    expect_ok({"recover", "--apply"});
    EXPECT_EQ(sha256(on_board({"get", "0"}).out), sha256(bytes_of(3000, 1)));
    EXPECT_EQ(sha256(on_board({"get", "2"}).out), sha256(bytes_of(900, 2)));
    EXPECT_EQ(sha256(outside_the_store()), sha256(outside_before));
}

}  // namespace
