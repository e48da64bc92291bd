// The simulator's image files: XRAM as long as the file, never created by a read, grown or
// shortened; short images refused with an answer of their own; read-only images; never on a
// standard descriptor; the in-use lock that keeps a second process off an image whose store is
// mounted; and the causes it gives for its answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <unistd.h>
#endif

#include "platform/io/sram.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "support/named_cases.h"
#include "support/process.h"

namespace {

// The refusal texts checked below quote 552960 as a literal, so a change to the store's layout
// stops the build here instead of surfacing as a failed string comparison.
static_assert(sramapp::store_end == 552960, "the simulator refuses images shorter than this");

// Gives the word "absent" for a file that cannot be opened, so a missing image and an empty one
// compare as different.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
}

class SimulatorImage : public ::testing::Test {
protected:
    // Names the image without creating it: a test begins with no file at that path and makes one
    // through write_image or a format.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        image = folder.filePath("xram.img");
        // The simulator takes the path as a C string. Keeping the encoded bytes in a member keeps
        // the constData() pointers valid for the whole test.
        native = QFile::encodeName(image);
        quorsim_reset();
    }
    // The selected image is process-wide state. It is dropped here because gtest runs TearDown
    // before the fixture's members are destroyed, and folder's destructor deletes the directory
    // holding the image.
    void TearDown() override
    {
        quorsim_reset();
        quorsim_use_image(nullptr, 0);
    }

    // Replaces the whole file, since WriteOnly truncates. The QFile closes on return, so the bytes
    // are on disk before a test selects the image.
    void write_image(const QByteArray& bytes) const
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The tests read last_error after a quorsim image call and last_cause after a failed SramApp
    // call. Both are decoded from the local 8-bit encoding so they can be compared with the
    // QString path.
    QString last_error() const { return QString::fromLocal8Bit(quorsim_last_error()); }
    QString last_cause() const { return QString::fromLocal8Bit(quorsim_last_cause()); }

    QTemporaryDir folder;
    QString image;
    QByteArray native;
};

TEST_F(SimulatorImage, AMissingImageIsBlankXramUntilTheFirstWriteCreatesIt)
{
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);
    EXPECT_EQ(quorsim_xram_size(), 589824u);
    // A first argument of 0 mounts what is there and 1 formats. The mount has to read the blank
    // XRAM to answer "unformatted", which makes it the read that must not create the file.
    EXPECT_EQ(SramApp_Init(0, 1, 500), SRAMAPP_E_UNFORMATTED);
    EXPECT_FALSE(QFileInfo::exists(image)) << "a read creates nothing";
    EXPECT_EQ(SramApp_Init(1, 1, 500), SRAMAPP_OK);
    // The file appears at the full XRAM length, 36864 bytes beyond the 552960 that the store
    // needs.
    EXPECT_EQ(QFileInfo(image).size(), 589824);
    EXPECT_EQ(SramApp_Init(0, 1, 500), SRAMAPP_OK);
    EXPECT_EQ(folder.path(), QFileInfo(image).absolutePath());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"xram.img"})
        << "nothing but the image is left in its folder";
}

TEST_F(SimulatorImage, RefusesWhatCannotBeAnImage)
{
    ASSERT_EQ(quorsim_use_image(native.constData(), QUORSIM_IMAGE_MUST_EXIST), -1);
    EXPECT_TRUE(last_error().contains("cannot open " + image + ": No such file or directory"))
        << last_error().toStdString();
    // With flags 0 a missing file is accepted, but a missing parent folder is refused at
    // selection, before any write would have to create the file there.
    const QByteArray missing_folder = QFile::encodeName(folder.filePath("missing/xram.img"));
    EXPECT_EQ(quorsim_use_image(missing_folder.constData(), 0), -1);
    EXPECT_TRUE(last_error().startsWith("cannot open ")) << last_error().toStdString();
    EXPECT_EQ(quorsim_use_image(QFile::encodeName(folder.path()).constData(), 0), -1);
    EXPECT_TRUE(last_error().contains("directory")) << last_error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(image));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("missing")));
}

TEST_F(SimulatorImage, AShortImageIsRefusedWithAnAnswerOfItsOwnAndNeverGrown)
{
    const QByteArray bytes(100000, '\x5A');
    write_image(bytes);
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), -1);
    EXPECT_TRUE(last_error().contains("holds 100000 bytes, fewer than the 552960"))
        << last_error().toStdString();

    // An application given the image by the environment: every opening answers -6.
    ProcessSetup setup;
    setup.environment = QStringList{"QUORSIM_IMAGE=" + image};
    // The same short file is now met by a separate process, which exits with 1 and reports the
    // opening's answer on its output and the length on its error stream.
    const ProcessRun client = run_process(IMAGE_CLIENT, {"2", "text"}, setup);
    EXPECT_EQ(client.status, 1);
    EXPECT_TRUE(client.out.contains("mount 1")) << client.out.toStdString();
    EXPECT_TRUE(client.out.contains("cause: opening answered -6: ")) << client.out.toStdString();
    EXPECT_TRUE(client.err.contains("holds 100000 bytes")) << client.err.toStdString();
    EXPECT_EQ(read_all(image), bytes);

    // An image that is cut short while in use is refused from then on.
    write_image(QByteArray(589824, '\0'));
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);
    ASSERT_EQ(SramApp_Init(1, 1, 500), SRAMAPP_OK);
    // The image was long enough when selected and formatted. Shortening it afterwards shows that
    // the length is checked again when the next mount opens it.
    ASSERT_TRUE(QFile::resize(image, 300000));
    EXPECT_EQ(SramApp_Init(0, 1, 500), SRAMAPP_E_DEVICE);
    // SRAMAPP_E_DEVICE does not tell one device failure from another, so the recorded opening is
    // examined for the short-image answer.
    QuorSimCall open{};
    ASSERT_EQ(quorsim_last_call(QUORSIM_OPEN, &open), 0);
    EXPECT_EQ(open.result, QUORSIM_SHORT_IMAGE);
    EXPECT_TRUE(last_cause().contains("holds 300000 bytes")) << last_cause().toStdString();
    EXPECT_EQ(QFileInfo(image).size(), 300000);
}

TEST_F(SimulatorImage, AReadOnlyImageIsReadAndNeverWritten)
{
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);
    ASSERT_EQ(SramApp_Init(1, 3, 500), SRAMAPP_OK);
    const QByteArray before = read_all(image);
    ASSERT_EQ(quorsim_use_image(native.constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    // Mounting succeeds on a read-only image, so it needs no write.
    EXPECT_EQ(SramApp_Init(0, 3, 500), SRAMAPP_OK);
    const unsigned char sector[4] = {1, 2, 3, 4};
    // The device error comes from this call and not from a later sync, because a sector update
    // writes to the device straight away.
    EXPECT_EQ(SramApp_UpdateSect(0, sector, sizeof sector, 0), SRAMAPP_E_DEVICE);
    EXPECT_TRUE(last_cause().contains("cannot write " + image + ": it is open read-only"))
        << last_cause().toStdString();
    EXPECT_EQ(quorsim_claim_image(0, 0), -1);
    EXPECT_EQ(read_all(image), before);
}

// An image of any size from the store's end up is XRAM exactly as long as the file: a transfer
// reaches its last byte and not one past it, and the file is never grown or shortened.
struct ImageSizeCase : NamedCase {
    qint64 size;  // of the image file; 0: no file, blank XRAM that the first write makes
};

const ImageSizeCase image_sizes[] = {
    {{"TheStoresEnd"}, sramapp::store_end},
    {{"BetweenTheStoresEndAndTheDefault"}, 0x88000},
    {{"TheDefault"}, 589824},
    {{"Blank"}, 0},
    {{"OddLength"}, 589824 + 4097},
    {{"OneMebibyte"}, 1024 * 1024},
};

class ImageSizes : public SimulatorImage, public ::testing::WithParamInterface<ImageSizeCase> {};

TEST_P(ImageSizes, TransfersReachTheFilesLastByteAndNoFurther)
{
    const bool blank = GetParam().size == 0;
    const qint64 size = blank ? 589824 : GetParam().size;
    QByteArray bytes(static_cast<int>(size), blank ? '\0' : '\x3C');
    if (!blank)
        write_image(bytes);
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0) << last_error().toStdString();
    EXPECT_EQ(quorsim_xram_size(), static_cast<std::uint32_t>(size));

    const QMutexLocker lock{&exclusive_sram_access};
    const int end = static_cast<int>(size);
    const unsigned char two[2] = {0xA5, 0xA5};
    unsigned char back[2] = {};
    EXPECT_EQ(sram.Write(two, 1, end), QUORSIM_OUT_OF_RANGE);
    EXPECT_TRUE(last_cause().endsWith(QString("outside XRAM (%1 bytes)").arg(size)))
        << last_cause().toStdString();
    EXPECT_EQ(sram.Write(two, 2, end - 1), QUORSIM_OUT_OF_RANGE);
    EXPECT_EQ(sram.Read(back, 1, end), QUORSIM_OUT_OF_RANGE);
    EXPECT_EQ(sram.Read(back, 2, end - 1), QUORSIM_OUT_OF_RANGE);
    EXPECT_EQ(QFileInfo::exists(image), !blank) << "a refused write makes no image";

    EXPECT_EQ(sram.Write(two, 1, end - 1), 0) << last_cause().toStdString();
    EXPECT_EQ(sram.Read(back, 1, end - 1), 0) << last_cause().toStdString();
    EXPECT_EQ(back[0], 0xA5);
    EXPECT_EQ(QFileInfo(image).size(), size);
    bytes[end - 1] = '\xA5';
    EXPECT_TRUE(read_all(image) == bytes) << "only the last byte is written";
}

INSTANTIATE_TEST_SUITE_P(Rows, ImageSizes, ::testing::ValuesIn(image_sizes), case_name);

TEST_F(SimulatorImage, ADiskFullFaultFailsTheWriteAsAFullDiskWould)
{
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);
    ASSERT_EQ(quorsim_apply_faults("disk-full@1"), 0);
    EXPECT_EQ(SramApp_Init(1, 1, 500), SRAMAPP_E_DEVICE);
    QuorSimCall write{};
    ASSERT_EQ(quorsim_last_call(QUORSIM_WRITE, &write), 0);
    EXPECT_EQ(write.result, QUORSIM_NO_IMAGE);
    EXPECT_EQ(write.address, static_cast<std::int32_t>(sramapp::bank_offset[0]));
    EXPECT_TRUE(last_cause().startsWith("write answered -5: cannot write"))
        << last_cause().toStdString();
#if defined(_WIN32)
    EXPECT_TRUE(last_cause().contains("Disk full")) << last_cause().toStdString();  // Wine's words
#else
    EXPECT_TRUE(last_cause().contains("No space left on device")) << last_cause().toStdString();
#endif
    EXPECT_FALSE(QFileInfo::exists(image)) << "the write stored nothing, so made nothing";
}

#if !defined(_WIN32)
TEST_F(SimulatorImage, NeverKeepsAnImageOnAStandardDescriptor)
{
    const int saved_input = ::dup(0);
    ASSERT_GE(saved_input, 0);
    ::close(0);
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);
    const std::uint32_t formatted = SramApp_Init(1, 1, 500);  // creates the file
    const bool zero_still_closed = ::fcntl(0, F_GETFD) == -1;
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);  // opens the existing file
    const bool zero_closed_again = ::fcntl(0, F_GETFD) == -1;
    ::dup2(saved_input, 0);
    ::close(saved_input);
    EXPECT_EQ(formatted, SRAMAPP_OK);
    EXPECT_TRUE(zero_still_closed);
    EXPECT_TRUE(zero_closed_again);
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);

    // An application started with every standard stream closed: what it would print never
    // reaches the image, which holds exactly its commit, nor the trace of its calls.
    const QString trace = folder.filePath("calls.trace");
    ProcessSetup setup;
    setup.environment = QStringList{"QUORSIM_IMAGE=" + image, "QUORSIM_TRACE=" + trace};
    setup.closed_streams = {0, 1, 2};
    setup.stream_closer = STREAM_CLOSER;
    EXPECT_EQ(run_process(IMAGE_CLIENT, {"2", "written with no streams"}, setup).status, 0);
    ASSERT_EQ(quorsim_use_image(native.constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    ASSERT_EQ(SramApp_Init(0, 1, 500), SRAMAPP_OK);
    char text[64] = {};
    ASSERT_EQ(SramApp_Size(2), 23u);
    ASSERT_EQ(SramApp_fileRead(3, reinterpret_cast<unsigned char*>(text), 23, 0), SRAMAPP_OK);
    EXPECT_STREQ(text, "written with no streams");
    EXPECT_EQ(QFileInfo(image).size(), 589824);
    ASSERT_EQ(quorsim_use_image(nullptr, 0), 0);

    // With standard output alone closed, the trace would be the first file on it.
    setup.closed_streams = {1};
    EXPECT_EQ(run_process(IMAGE_CLIENT, {"3", "written with no output"}, setup).status, 0);
    QFile calls(trace);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = calls.readAll().split('\n');
    ASSERT_GT(lines.size(), 1);
    const QRegularExpression call_line("^[0-9]+ (open|read|write|close) .*$");
    for (const QByteArray& line : lines.mid(0, lines.size() - 1))
        EXPECT_TRUE(call_line.match(QString::fromLatin1(line)).hasMatch()) << line.constData();
}
#endif

// An application with no image loses XRAM at exit: the simulator says so on standard error
// once, at its first opening of XRAM access, in the words docs/simulator.md gives; nothing with
// QUORSIM_QUIET=1 or with an image. sramctl's demo and verifier, which choose where XRAM lives
// themselves, give no notice.
TEST_F(SimulatorImage, XramInMemoryIsNoticedOnceUnlessSilencedOrInAnImage)
{
    const QByteArray notice = "quorsim: XRAM is in memory and is lost when the program exits; "
                              "set QUORSIM_IMAGE=PATH to keep it, or QUORSIM_QUIET=1 to silence "
                              "this\n";
    struct Case {
        QStringList environment;
        QByteArray err;
    };
    const Case cases[] = {
        {{"QUORSIM_IMAGE=", "QUORSIM_QUIET="}, notice},
        {{"QUORSIM_IMAGE=", "QUORSIM_QUIET=0"}, notice},
        {{"QUORSIM_IMAGE=", "QUORSIM_QUIET=1"}, ""},
        {{"QUORSIM_IMAGE=" + image, "QUORSIM_QUIET="}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.join(' ').toStdString());
        ProcessSetup setup;
        setup.environment = c.environment;
        // A mount that finds XRAM blank, a format, a write and a commit: many openings.
        const ProcessRun client = run_process(IMAGE_CLIENT, {"2", "text"}, setup);
        EXPECT_EQ(client.status, 0) << client.out.toStdString();
        // (Standard error is a text stream on Windows.)
        EXPECT_EQ(QByteArray(client.err).replace("\r\n", "\n").toStdString(), c.err.toStdString());
    }
    EXPECT_EQ(QFileInfo(image).size(), 589824);

    for (const QStringList& arguments :
         {QStringList{"demo"}, QStringList{"verify", "--ops", "2", "--cuts", "before"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        ProcessSetup setup;
        setup.environment = QStringList{"QUORSIM_IMAGE=", "QUORSIM_QUIET="};
        const ProcessRun tool = run_process(SRAMCTL, arguments, setup);
        EXPECT_EQ(tool.status, 0) << tool.out.toStdString();
        EXPECT_EQ(tool.err.toStdString(), "");
    }
}

// A process that has the store on the image keeps it in use for its life: another process's
// openings are answered busy, and quorsim_claim_image names it, or goes past it with force.
TEST_F(SimulatorImage, TheInUseLockKeepsASecondProcessOff)
{
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORSIM_IMAGE", image);
    application.setProcessEnvironment(environment);
    // The client's "hold" argument keeps it running with the store mounted until it is sent a
    // line. If an assertion ends the test early, QProcess's destructor kills it.
    application.start(IMAGE_CLIENT, {"1", "kept", "hold"});
    QByteArray said;
    // Output can arrive in pieces, so it is gathered until the mount is reported. Touching the
    // image sooner would race with the client for the lock.
    while (!said.contains("mounted")) {
        ASSERT_TRUE(application.waitForReadyRead(30000)) << said.toStdString();
        said += application.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("mounted 0")) << said.toStdString();

    // Selecting an image that another process uses succeeds; the lock is felt at the mount that
    // follows, which fails as a device error.
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);
    EXPECT_EQ(SramApp_Init(0, 1, 500), SRAMAPP_E_DEVICE);
    EXPECT_TRUE(last_cause().startsWith("XRAM access stayed busy for "))
        << last_cause().toStdString();
    EXPECT_TRUE(last_cause().contains(image + " is in use by ")) << last_cause().toStdString();

    // Asks about the lock without taking it, and leaves the holder's name in last_error.
    EXPECT_EQ(quorsim_image_in_use(), 1);
    EXPECT_TRUE(last_error().startsWith(image + " is in use by ")) << last_error().toStdString();
    ASSERT_EQ(quorsim_use_image(native.constData(), QUORSIM_IMAGE_READ_ONLY), 0);
    EXPECT_EQ(quorsim_image_in_use(), 1) << "asked of an image opened read-only too";
    ASSERT_EQ(quorsim_use_image(native.constData(), 0), 0);

    EXPECT_EQ(quorsim_claim_image(50, 0), -1);
    EXPECT_TRUE(last_error().startsWith(image + " is in use by ")) << last_error().toStdString();
#if defined(__linux__)
    EXPECT_TRUE(last_error().endsWith("process " + QString::number(application.processId()) +
                                      " (image_client)"))
        << last_error().toStdString();
#endif
    // The second argument is force. The answers differ: -1 when refused, 1 when it went past a
    // holder, and 0, as at the end of this test, when nobody held the image.
    EXPECT_EQ(quorsim_claim_image(50, 1), 1);
    EXPECT_EQ(SramApp_Init(0, 1, 500), SRAMAPP_OK) << "forced past the lock";

    // The client is still alive and holding during the forced mount above; this line lets it
    // finish, and its exit status of 0 shows that the forced mount did not make it fail.
    application.write("go\n");
    ASSERT_TRUE(application.waitForFinished(30000));
    EXPECT_EQ(application.exitCode(), 0) << application.readAll().toStdString();
    EXPECT_EQ(quorsim_image_in_use(), 0) << "the lock went with its process";
    EXPECT_EQ(quorsim_claim_image(0, 0), 0);
}

}  // namespace
