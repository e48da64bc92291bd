// The ledger application's data, in two files of the store: file 0 holds the entries, one a line
// ("+120 salary", "-15 lunch"), and file 1 their running total as a decimal number ("105"), so
// that the application can show the balance without adding up the whole ledger. The two must
// agree whenever the application starts; check_ledger.cpp checks exactly that.
#ifndef LEDGER_H
#define LEDGER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>

#include <files/sramfiles.h>

namespace ledger {

// The build gives the store id (CMakeLists.txt), which its crash tests format the store with.
constexpr quint32 storeId = LEDGER_STORE_ID;
constexpr int entriesFile = 0;
constexpr int totalFile = 1;

struct Books {
    QByteArray entries;
    qint64 total = 0;
};

// The amount of an entry line: the signed number before its first space.
inline bool amountOf(const QByteArray& line, qint64* amount)
{
    bool ok = false;
    *amount = line.left(line.indexOf(' ')).toLongLong(&ok);
    return ok;
}

// The sum of the entries and how many there are; false, with the line's words, when a line is
// not an entry.
inline bool addUp(const QByteArray& entries, qint64* sum, int* count, QString* problem)
{
    *sum = 0;
    *count = 0;
    const QList<QByteArray> lines = entries.split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        qint64 amount = 0;
        if (!amountOf(line, &amount)) {
            *problem = QStringLiteral("file %1 holds a line that is no entry: \"%2\"")
                           .arg(entriesFile)
                           .arg(QString::fromUtf8(line));
            return false;
        }
        *sum += amount;
        ++*count;
    }
    return true;
}

inline QByteArray totalText(qint64 total)
{
    return QByteArray::number(total) + '\n';
}

// The store mounted and both files read, as the application does when it starts.
inline bool open(Books* books, QString* problem)
{
    QByteArray total;
    sramfiles::Error error = sramfiles::mount(storeId);
    if (!error.isError())
        error = sramfiles::readFile(entriesFile, &books->entries);
    if (!error.isError())
        error = sramfiles::readFile(totalFile, &total);
    if (error.isError()) {
        *problem = error.message();
        return false;
    }
    bool ok = false;
    books->total = total.trimmed().toLongLong(&ok);
    if (!ok)
        *problem = QStringLiteral("file %1 holds no total: \"%2\"")
                       .arg(totalFile)
                       .arg(QString::fromUtf8(total));
    return ok;
}

// The entry that the command line gives: AMOUNT WHAT..., as in "add_entry -15 lunch".
inline bool entryFromArguments(int argc, char* argv[], QByteArray* line, qint64* amount)
{
    if (argc < 3)
        return false;
    *line = QByteArray(argv[1]);
    for (int i = 2; i < argc; ++i)
        *line += ' ' + QByteArray(argv[i]);
    *line += '\n';
    return amountOf(*line, amount);
}

inline int fail(const char* program, const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(message));
    return 1;
}

}  // namespace ledger

#endif
