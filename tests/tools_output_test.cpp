// sramctl's own output, as real processes: standard output that cannot take it (a full disk, a
// closed descriptor, a reader that went away), help as a person reads it, and the next steps that
// a refusal names, each run as printed.
#include "support/tools_fixture.h"
#include "tools/sramctl/command_table.h"

#include <QRegularExpression>

#include <algorithm>

#if !defined(_WIN32)
#  include "support/terminal.h"
#endif

namespace tools_tests {
namespace {

const QByteArray contents = "eight b\n";

QByteArray text_lines(QByteArray output)
{
    return output.replace("\r\n", "\n");
}

// The widest line of `text`, in characters.
int widest(const QByteArray& text)
{
    int widest = 0;
    for (const QByteArray& line : text.split('\n'))
        widest = std::max(widest, static_cast<int>(QString::fromUtf8(line).size()));
    return widest;
}

// What a failed write of standard output is called by the system: a full disk, a descriptor
// that was closed before the tool started.
struct Sink {
    const char* name;
    const char* words;
};

#if !defined(_WIN32)
// The tool with a standard output whose reader has gone (stream_closer's "1p"), its standard
// input `input`, run by a shell that says on standard error how it ended: "status 141" for
// SIGPIPE, as for cat.
struct ReaderGone {
    QByteArray err;     // the tool's
    QByteArray ending;  // "status N"
};

ReaderGone run_with_reader_gone(const QStringList& arguments, const QByteArray& input)
{
    ProcessSetup setup;
    setup.environment << "SRAMCTL_IMAGE=";
    setup.input = input;
    const ProcessRun run = run_process(
        "/bin/sh",
        QStringList{"-c", "\"$@\"; echo \"status $?\" >&2", "sh", STREAM_CLOSER, "1p", SRAMCTL} +
            arguments,
        setup);
    ReaderGone gone;
    gone.err = run.err;
    gone.err.chop(1);
    const int last = gone.err.lastIndexOf('\n') + 1;
    gone.ending = gone.err.mid(last);
    gone.err = gone.err.left(last);
    return gone;
}
#endif

}  // namespace

// Each command's output to a full disk and to a closed descriptor: status 1 and the system's
// words on standard error; a change that was made stays made, and the words say what it was.
TEST_F(Tools, OutputThatCannotBeWrittenFailsTheCommandAndSaysWhatStaysDone)
{
    if (!posix())
        GTEST_SKIP() << "no /dev/full, and no closing of a child's streams";
    store_with_a_file();
    const QString f = host_file("f", contents);
    const Sink sinks[] = {{"/dev/full", "No space left on device"},
                          {"closed", "Bad file descriptor"}};
    struct Case {
        QStringList arguments;
        int status;
        const char* said;        // before the system's words
        bool puts_file_2;        // the store holds `contents` in file 2 after
        bool closed_too = true;  // also for a closed standard output
    };
    const Case cases[] = {
        {{"ls"}, 1, "sramctl: ls: cannot write standard output: ", false},
        {{"check", "--json"}, 1, "sramctl: check: cannot write standard output: ", false},
        {{"map"}, 1, "sramctl: map: cannot write standard output: ", false},
        // (get refuses a closed standard output before it starts.)
        {{"get", "0"}, 1, "sramctl: get: cannot write standard output: ", false, false},
        {{"put", "2", f},
         1,
         "sramctl: put: file 2: 8 bytes committed, but standard output could not be written: ",
         true},
        {{"rm", "0"},
         1,
         "sramctl: rm: file 0 emptied and committed, but standard output could not be written: ",
         false},
        {{"--help"}, 1, "sramctl: cannot write standard output: ", false},
        {{"help", "put"}, 1, "sramctl: cannot write standard output: ", false},
        {{"--version"}, 1, "sramctl: cannot write standard output: ", false},
        // A failure keeps its own status; the lost JSON is said as well.
        {{"--store-id", "5", "ls", "--json"},
         28,
         "sramctl: ls: cannot write standard output: ",
         false},
    };
    for (const Sink& sink : sinks) {
        for (const Case& c : cases) {
            if (QByteArray(sink.name) == "closed" && !c.closed_too)
                continue;
            const std::string name =
                std::string(sink.name) + ": " + c.arguments.join(' ').toStdString();
            expect_ok({"rm", "2"});
            expect_ok({"put", "0", f});
            ProcessSetup setup;
            if (QByteArray(sink.name) == "closed")
                setup.closed_streams = {1};
            else
                setup.append_output_to = sink.name;
            const ProcessRun run = on_image(c.arguments, setup);
            EXPECT_EQ(run.status, c.status) << name << ": " << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QByteArray(c.said) + sink.words + "\n"))
                << name << ": " << run.err.toStdString();
            EXPECT_EQ(get(2), c.puts_file_2 ? contents : QByteArray()) << name;
        }
    }
    // A command whose output is a file still confirms it on standard output: closed from the
    // start, the command fails, and the file is written all the same.
    ProcessSetup closed;
    closed.closed_streams = {1};
    const ProcessRun confirmed = on_image({"get", "0", path("copy")}, closed);
    EXPECT_EQ(confirmed.status, 1) << "its confirmation goes to standard output";
    EXPECT_EQ(read_all(path("copy")), contents) << "the file was written all the same";
    EXPECT_TRUE(
        confirmed.err.contains("sramctl: get: file 0: 8 bytes written to " + path("copy").toUtf8() +
                               ", but standard output could not be written: Bad file descriptor"))
        << confirmed.err.toStdString();
}

// A reader that went away ends the command quietly, as it ends cat; a change made before stays
// made, and only that is said.
TEST_F(Tools, AReaderThatWentAwayEndsTheCommandQuietly)
{
#if defined(_WIN32)
    GTEST_SKIP() << "no pipe without a reader for a child's standard output here";
#else
    store_with_a_file();
    const QByteArray big = bytes_of(300000, 9);
    expect_ok({"put", "3", host_file("big", big)});
    struct Case {
        QStringList arguments;
        QByteArray input;
        const char* err;   // all of it
        int changed;       // the file that the command changed, or -1
        QByteArray holds;  // and what it holds after
    };
    const Case cases[] = {
        {{"ls"}, {}, "", -1, {}},
        {{"check", "--json"}, {}, "", -1, {}},
        {{"map"}, {}, "", -1, {}},
        {{"get", "3"}, {}, "", -1, {}},
        {{"--help"}, {}, "", -1, {}},
        {{"put", "4", "-"},
         contents,
         "sramctl: put: file 4: 8 bytes committed, but the reader of standard output went away\n",
         4,
         contents},
        {{"rm", "0"},
         {},
         "sramctl: rm: file 0 emptied and committed, but the reader of standard output went "
         "away\n",
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ReaderGone run =
            run_with_reader_gone(QStringList{"--image", image} + c.arguments, c.input);
        EXPECT_EQ(run.ending, "status 141");
        EXPECT_EQ(run.err, c.err);
        if (c.changed >= 0) {
            EXPECT_EQ(get(static_cast<std::uint32_t>(c.changed)), c.holds);
        }
    }
    EXPECT_EQ(get(3), big);
    // A command that had failed keeps its status and its words.
    const ReaderGone failed = run_with_reader_gone({"--image", image, "--store-id", "5", "ls"}, {});
    EXPECT_EQ(failed.ending, "status 28");
    EXPECT_TRUE(failed.err.startsWith("sramctl: ls: ")) << failed.err.toStdString();
#endif
}

// Help is wrapped to 80 columns off a terminal, and to the terminal's own width on one; each
// command's help is the same through 'help COMMAND'; and the tool's help sends the reader
// nowhere that it does not show.
TEST_F(Tools, HelpReadsAsAPersonReadsIt)
{
    const ProcessRun tool = sramctl({"--help"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_LE(widest(text_lines(tool.out)), 80) << tool.out.toStdString();
    EXPECT_FALSE(tool.out.contains("below")) << "the tool's help lists nothing below";
    EXPECT_TRUE(tool.out.contains("  help ")) << tool.out.toStdString();
    EXPECT_EQ(sramctl({"help"}).out, tool.out);
    for (const sramctl::CommandInfo& info : sramctl::command_table()) {
        const char* const command = info.name;
        const ProcessRun help = sramctl({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_LE(widest(text_lines(help.out)), 80) << help.out.toStdString();
        EXPECT_EQ(sramctl({"help", command}).out, help.out) << command;
        EXPECT_TRUE(tool.out.contains(QByteArray("\n  ") + command + " ")) << command;
    }
#if !defined(_WIN32)
    for (const int columns : {50, 132}) {
        PseudoTerminal terminal;
        ASSERT_TRUE(terminal.isValid());
        terminal.resize(columns);
        ProcessSetup setup;
        setup.append_output_to = terminal.side();
        EXPECT_EQ(sramctl({"recover", "--help"}, setup).status, 0);
        const QByteArray shown = text_lines(terminal.shown());
        EXPECT_LE(widest(shown), columns) << shown.toStdString();
        EXPECT_GT(widest(shown), columns - 20)
            << "the lines fill the terminal: " << shown.toStdString();
    }
#endif
}

// Each next step that a refusal names runs as printed, and does what it says.
TEST_F(Tools, EachNextStepThatARefusalNamesRunsAsPrinted)
{
    struct Case {
        const char* name;
        void (*state)(Tools&);
        QStringList arguments;
        int status;
        const char* step;       // what the refusal says, before "run: "
        int step_status;        // the status of the step run as printed
        const char* step_says;  // in the step's output
    };
    const auto wrong_id = [](Tools& t) { t.store_with_a_file(5); };
    // The current directory's checksum no longer matches; the other bank holds the commit
    // before.
    const auto corrupt = [](Tools& t) {
        t.store_with_a_file();
        t.expect_ok({"put", "1", t.host_file("g", "g")});
        const auto current = static_cast<std::uint32_t>(read_all(t.image).at(bank_word_offset));
        SramDirectory record = t.bank(current);
        record.file_size[0] += 1;
        t.set_bank(current, record, false);
    };
    const QString x = host_file("x", "x");
    const Case cases[] = {
        {"LsOfAnotherStoreId",
         wrong_id,
         {"ls"},
         28,
         "to use the store it holds, ",
         0,
         "file  size"},
        {"PutOfAnotherStoreId",
         wrong_id,
         {"put", "1", x},
         28,
         "to use the store it holds, ",
         0,
         "file  size"},
        {"RecoverOfAnotherStoreId",
         wrong_id,
         {"recover"},
         28,
         "to use the store it holds, ",
         0,
         "file  size"},
        {"LsOfACorruptDirectoryToCheck",
         corrupt,
         {"ls"},
         23,
         "to see why, ",
         23,
         "checksum stored"},
        {"LsOfACorruptDirectoryToRecover",
         corrupt,
         {"ls"},
         23,
         "to see whether the other bank holds a directory that mounts, ",
         0,
         "--apply"},
        {"UnformattedToCheck", all_zero, {"ls"}, 22, "to see why, ", 22, "no magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(image);
        c.state(*this);
        const ProcessRun refused = on_image(c.arguments);
        EXPECT_EQ(refused.status, c.status) << refused.err.toStdString();
        const QString err = QString::fromUtf8(refused.err);
        const int at = err.indexOf(QString(c.step) + "run: ");
        ASSERT_GE(at, 0) << refused.err.toStdString();
        QString line = err.mid(at + static_cast<int>(qstrlen(c.step)) + 5);
        line = line.left(line.indexOf(QRegularExpression("[;\n]")));
        QStringList words = line.split(' ');
        ASSERT_EQ(words.value(0), "sramctl") << line.toStdString();
        words.removeFirst();
        const ProcessRun step = sramctl(words);
        EXPECT_EQ(step.status, c.step_status)
            << line.toStdString() << ": " << step.err.toStdString();
        EXPECT_TRUE(output_of(step).contains(c.step_says))
            << line.toStdString() << ": " << output_of(step).toStdString();
    }
}

#if !defined(_WIN32)
// A word of a next step that ends in a newline is quoted like any other word that is not plain,
// so that the step stays one command line when it is pasted into a shell.
TEST_F(Tools, ANextStepQuotesAWordThatEndsInANewline)
{
    image = path("xram.img\n");
    store_with_a_file(5);
    const ProcessRun refused = on_image({"ls"});
    EXPECT_EQ(refused.status, 28) << refused.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(refused.err)
                    .contains("run: sramctl --image '" + image + "' --store-id 5 ls"))
        << refused.err.toStdString();
}
#endif

}  // namespace tools_tests

namespace tools_tests {

// An installed sramctl, apart from its build tree, names only the place where an installed one
// looks for the simulator.
TEST_F(Tools, AnInstalledToolNamesOnlyWhereAnInstalledToolLooks)
{
    ASSERT_TRUE(QDir(folder.path()).mkpath("bin"));
    const QString copy = path("bin/" + QFileInfo(SRAMCTL).fileName());
    ASSERT_TRUE(QFile::copy(SRAMCTL, copy));
    ProcessSetup setup;
    setup.environment = QStringList{"SRAMCTL_IMAGE=", "SRAMCTL_SIMULATOR="};
    const ProcessRun run = run_process(copy, {"--image", image, "ls"}, setup);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    const QString installed = posix() ? path("lib/libQuorApi.so") : path("simulator/QuorApi.dll");
    EXPECT_TRUE(run.err.contains("was not found: no " +
                                 QDir::toNativeSeparators(installed).toUtf8() + " (set"))
        << run.err.toStdString();
}

}  // namespace tools_tests
