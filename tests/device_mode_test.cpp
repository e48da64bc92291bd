// sramctl --device as a real process on a stand-in board, whose QuorApi has only the four entry
// points and is found on the loader's search path as on a board; and the choice between the
// device and an image, which the tool never makes on its own.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "support/board.h"
#include "support/pattern.h"
#include "support/process.h"

namespace {

constexpr int xram_size = 1 << 20;
constexpr int region_begin = 0x9400;
constexpr int region_end = 0x87000;

QByteArray bytes_of(std::size_t length, unsigned seed)
{
    const Bytes bytes = pattern(length, seed);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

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
    const QByteArray before = sha256(read_all(xram));
    const ProcessRun run = sramctl_with(QString(), {"--device", "ls"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.startsWith("sramctl: ls: the board library QuorApi was not found"))
        << run.err.toStdString();

    const ProcessRun json = sramctl_with(QString(), {"--device", "put", "0", "-", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json_of(json)["device"], QJsonValue(true));
    EXPECT_TRUE(json_of(json)["message"].toString().contains("board library QuorApi was not found"))
        << json.out.toStdString();
    EXPECT_EQ(sha256(read_all(xram)), before);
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

}  // namespace
