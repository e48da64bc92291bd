// Cut points per second of sramctl crashtest: the scenario of 100 writes (hundred_writes.cpp)
// with the default points (writes: 201 cuts) and the store's own check, with 1 and with 4 jobs,
// each a real sramctl on a formatted image in a temporary folder. Wall-clock time, one run each.
//
// usage: crashtest_rate [JOBS...]   (default 1 4)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool run(const QStringList& arguments, QByteArray* out)
{
    QProcess process;
    process.start(SRAMCTL, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return false;
    *out = process.readAllStandardOutput();
    if (process.exitCode() != 0)
        std::fprintf(stderr, "sramctl %s: %s\n", arguments.join(' ').toLocal8Bit().constData(),
                     process.readAllStandardError().constData());
    return process.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList jobs = application.arguments().mid(1);
    if (jobs.isEmpty())
        jobs = QStringList{"1", "4"};
    QTemporaryDir folder;
    const QString image = folder.filePath("base.img");
    QByteArray out;
    if (!folder.isValid() || !run({"--image", image, "format"}, &out))
        return 1;
    for (const QString& count : jobs) {
        QElapsedTimer timer;
        timer.start();
        if (!run({"--image", image, "crashtest", "--json", "--jobs", count, "--", HUNDRED_WRITES},
                 &out))
            return 1;
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const QJsonObject data = QJsonDocument::fromJson(out).object()["data"].toObject();
        const int cuts = data["cut_points"].toInt();
        std::printf("crashtest, %d writes, %s job(s): %d cut points in %.2f s, %.1f cut points/s\n",
                    data["writes"].toInt(), count.toLocal8Bit().constData(), cuts, seconds,
                    cuts / seconds);
    }
    return 0;
}
