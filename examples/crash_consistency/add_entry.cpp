// Adds one entry to the ledger: the entry into file 0 and the new total into file 1, both in one
// commit, so that the device holds either both or neither whatever the moment the power goes.
// (The other fix: keep no total at all, and add the ledger up when the application starts.)
// add_entry_two_commits.cpp is the same update in two commits, and what goes wrong there.
// usage: add_entry AMOUNT WHAT...
#include "ledger.h"

int main(int argc, char* argv[])
{
    const char* program = "add_entry";
    QByteArray entry;
    qint64 amount = 0;
    if (!ledger::entryFromArguments(argc, argv, &entry, &amount))
        return ledger::fail(program, QStringLiteral("usage: %1 AMOUNT WHAT...").arg(program));

    ledger::Books books;
    QString problem;
    if (!ledger::open(&books, &problem))
        return ledger::fail(program, problem);

    // Nothing is durable before the commit, and the commit makes both files durable at once.
    sramfiles::Error error = sramfiles::writeFile(ledger::entriesFile, books.entries + entry);
    if (!error.isError())
        error = sramfiles::writeFile(ledger::totalFile, ledger::totalText(books.total + amount));
    if (error.isError())
        return ledger::fail(program, error.message());
    const sramfiles::CommitResult committed = sramfiles::commit();
    if (!committed.isCommitted())
        return ledger::fail(program, committed.message());
    return 0;
}
