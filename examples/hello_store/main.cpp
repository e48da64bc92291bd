// Keeps a small record in file 0, a greeting and how many times the application has run, and
// reads it back through QDataStream. On the board it goes to XRAM through the board's QuorApi;
// on a PC, through the simulated QuorApi, which must be on the loader's search path (set
// QUORSIM_IMAGE to keep XRAM in a file between runs).
#include <QDataStream>
#include <QString>

#include <cstdio>

#include <files/file_devices.h>
#include <files/sramfiles.h>

namespace {

constexpr quint32 store_id = 42;
constexpr int record_file = 0;

struct Record {
    QString greeting;
    quint32 runs = 0;
};

// The record as the file holds it; a file that holds no record gives an empty one.
Record load()
{
    Record record;
    sramfiles::FileReader reader(record_file);
    if (!reader.open(QIODevice::ReadOnly) || reader.size() == 0)
        return record;
    QDataStream in(&reader);
    in.setVersion(QDataStream::Qt_5_15);
    in >> record.greeting >> record.runs;
    return in.status() == QDataStream::Ok ? record : Record();
}

int fail(const QString& message)
{
    std::fprintf(stderr, "hello_store: %s\n", qPrintable(message));
    return 1;
}

}  // namespace

int main()
{
    sramfiles::Error error = sramfiles::mount(store_id);
    if (error.code() == SRAMAPP_E_UNFORMATTED)
        error = sramfiles::format(store_id);
    if (error.isError())
        return fail(error.message());

    Record record = load();
    record.greeting = QStringLiteral("hello, persistent world");
    ++record.runs;

    sramfiles::FileWriter writer(record_file);
    if (!writer.open(QIODevice::WriteOnly))
        return fail(writer.error().message());
    QDataStream out(&writer);
    out.setVersion(QDataStream::Qt_5_15);
    out << record.greeting << record.runs;
    if (!writer.commit())
        return fail(writer.error().message());
    const sramfiles::CommitResult committed = sramfiles::commit();
    if (!committed.isCommitted())
        return fail(committed.message());

    // Mounted again, the store shows what the device holds.
    error = sramfiles::mount(store_id);
    if (error.isError())
        return fail(error.message());
    const Record back = load();
    std::printf("file 0 holds \"%s\" (run %u)\n", qPrintable(back.greeting), back.runs);
    return back.runs == record.runs ? 0 : 1;
}
