// Runs a program as a real process, without a shell, on every platform: its arguments, extra
// environment variables, the folder it starts in, bytes or a file (a FIFO, say) for its standard
// input, a file for its standard output, and, where the system has them, standard streams closed
// before it starts (through the stream_closer program). Gives back its exit status and what it
// wrote.
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

struct ProcessRun {
    int status = -1;  // the exit status; -1 when the process did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

struct ProcessSetup {
    QStringList environment;          // "NAME=value", added to this process's environment
    QByteArray input;                 // standard input; empty: the null device
    bool give_input = false;          // use `input` even when it is empty
    QString input_from;               // not empty: standard input reads this file instead
    QString append_output_to;         // not empty: standard output appends to this file
    std::vector<int> closed_streams;  // descriptors closed at its start (needs stream_closer)
    QString stream_closer;            // path of the stream_closer program
    QString working_directory;        // empty: this process's own
};

inline ProcessRun run_process(const QString& program, const QStringList& arguments,
                              const ProcessSetup& setup = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& setting : setup.environment) {
        const int equals = setting.indexOf('=');
        environment.insert(setting.left(equals), setting.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    if (!setup.working_directory.isEmpty())
        process.setWorkingDirectory(setup.working_directory);
    if (!setup.input_from.isEmpty())
        process.setStandardInputFile(setup.input_from);
    else if (!setup.give_input && setup.input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    if (!setup.append_output_to.isEmpty())
        process.setStandardOutputFile(setup.append_output_to, QIODevice::Append);

    QString started = program;
    QStringList words = arguments;
    if (!setup.closed_streams.empty()) {
        QStringList closed;
        for (int fd : setup.closed_streams)
            closed << QString::number(fd);
        started = setup.stream_closer;
        words = QStringList{closed.join(','), program} + arguments;
    }
    process.start(started, words);
    ProcessRun run;
    if (!process.waitForStarted(30000))
        return run;
    if (setup.give_input || !setup.input.isEmpty()) {
        process.write(setup.input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    return run;
}

#endif
