// Adds one entry to the ledger the way that looks right and is not: the entry goes into file 0
// and is committed, then the new total goes into file 1 and is committed. Each commit is whole,
// as the store promises, but the update takes two: a power cut after the first and before the
// second leaves a ledger with the entry and a total without it, and the store keeps exactly that.
// `sramctl crashtest` finds that window (docs/crashtest.md); add_entry.cpp is the fix.
// usage: add_entry_two_commits AMOUNT WHAT...
#include "ledger.h"

int main(int argc, char* argv[])
{
    const char* program = "add_entry_two_commits";
    QByteArray entry;
    qint64 amount = 0;
    if (!ledger::entryFromArguments(argc, argv, &entry, &amount))
        return ledger::fail(program, QStringLiteral("usage: %1 AMOUNT WHAT...").arg(program));

    ledger::Books books;
    QString problem;
    if (!ledger::open(&books, &problem))
        return ledger::fail(program, problem);

    sramfiles::Error error = sramfiles::writeFile(ledger::entriesFile, books.entries + entry);
    if (error.isError())
        return ledger::fail(program, error.message());
    const sramfiles::CommitResult entryCommitted = sramfiles::commit();
    if (!entryCommitted.isCommitted())
        return ledger::fail(program, entryCommitted.message());

    // Here the ledger on the device holds the entry, and the total does not count it yet.
    error = sramfiles::writeFile(ledger::totalFile, ledger::totalText(books.total + amount));
    if (error.isError())
        return ledger::fail(program, error.message());
    const sramfiles::CommitResult totalCommitted = sramfiles::commit();
    if (!totalCommitted.isCommitted())
        return ledger::fail(program, totalCommitted.message());
    return 0;
}
