// The ledger's promise, checked on the store as the board finds it when the power returns: the
// total in file 1 is the sum of the entries in file 0. Exit status 0 when it is; otherwise 1,
// with both figures. A store that does not mount, or files that do not parse, fail as well.
// usage: check_ledger
#include "ledger.h"

int main()
{
    const char* program = "check_ledger";
    ledger::Books books;
    QString problem;
    if (!ledger::open(&books, &problem))
        return ledger::fail(program, problem);
    qint64 sum = 0;
    int count = 0;
    if (!ledger::addUp(books.entries, &sum, &count, &problem))
        return ledger::fail(program, problem);
    if (sum != books.total)
        return ledger::fail(program, QStringLiteral("the total in file %1 is %2, but the %3 "
                                                    "entries in file %4 add up to %5")
                                         .arg(ledger::totalFile)
                                         .arg(books.total)
                                         .arg(count)
                                         .arg(ledger::entriesFile)
                                         .arg(sum));
    return 0;
}
