// sramctl's command table against docs/sramctl.md: the document names every command with its
// options and arguments, what it does to the store, the fields of its JSON data and the exit
// statuses it can end with, as the table has them; and its table of exit statuses is the tool's.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <map>
#include <set>

#include "tools/sramctl/command_table.h"

namespace {

using namespace sramctl;

QString document()
{
    QFile file(SRAMCTL_DOCUMENT);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The rows of the document's table whose header row is `header`, each as its cells, trimmed.
std::vector<QStringList> table_rows(const QString& text, const QString& header)
{
    std::vector<QStringList> rows;
    const QStringList lines = text.split('\n');
    const int at = static_cast<int>(lines.indexOf(header));
    if (at < 0)
        return rows;
    for (int i = at + 2; i < lines.size() && lines[i].startsWith('|'); ++i) {
        QStringList cells = lines[i].split('|');
        cells = cells.mid(1, cells.size() - 2);
        for (QString& cell : cells)
            cell = cell.trimmed();
        rows.push_back(cells);
    }
    return rows;
}

// The text of the section "## `heading`", up to the next one.
QString section(const QString& text, const QString& heading)
{
    const int start = static_cast<int>(text.indexOf("\n## " + heading + "\n"));
    if (start < 0)
        return QString();
    const int end = static_cast<int>(text.indexOf("\n## ", start + 1));
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The words in backticks of `cell`, leaving out whatever is in brackets.
QStringList code_words(QString cell)
{
    const QRegularExpression bracketed("\\([^()]*\\)");
    while (cell.contains(bracketed))
        cell.remove(bracketed);
    QStringList words;
    QRegularExpressionMatchIterator found = QRegularExpression("`([^`]+)`").globalMatch(cell);
    while (found.hasNext())
        words << found.next().captured(1);
    return words;
}

// A command's row of a document's table by its first cell's first word in backticks: "`put INDEX
// FILE`" is put's.
std::map<QString, QStringList> by_command(const std::vector<QStringList>& rows)
{
    std::map<QString, QStringList> named;
    for (const QStringList& row : rows)
        named[QString(row.value(0)).remove('`').section(' ', 0, 0)] = row;
    return named;
}

// Every command of the table has a row in `rows`, and every row is a command's.
void expect_every_command(const std::map<QString, QStringList>& rows, const char* table)
{
    EXPECT_FALSE(rows.empty()) << "the document has no table " << table;
    for (const CommandInfo& command : command_table())
        EXPECT_EQ(rows.count(command.name), 1u)
            << "the document's table " << table << " lacks " << command.name;
    for (const auto& row : rows)
        EXPECT_NE(find_command(row.first), nullptr)
            << "the document's table " << table << " has " << row.first.toStdString()
            << ", which is no command";
}

QString numbers(const std::vector<int>& statuses)
{
    QStringList words;
    for (const int status : statuses)
        words << QString::number(status);
    return words.join(", ");
}

class CommandTable : public ::testing::Test {
protected:
    const QString text = document();

    void SetUp() override { ASSERT_FALSE(text.isEmpty()) << "cannot read " << SRAMCTL_DOCUMENT; }
};

TEST_F(CommandTable, TheDocumentNamesEachCommandWithItsOptionsAndArguments)
{
    const std::map<QString, QStringList> rows =
        by_command(table_rows(text, "| command | options | does |"));
    expect_every_command(rows, "of commands and their options");
    for (const CommandInfo& command : command_table()) {
        const QStringList row = rows.count(command.name) ? rows.at(command.name) : QStringList();
        QString usage = command.name;
        for (const ArgumentInfo& argument : command.arguments)
            usage += QString(" ") + argument.syntax;
        EXPECT_EQ(row.value(0), "`" + usage + "`");
        QStringList options;
        for (const QString& option : options_of(command))
            options << "--" + option;
        EXPECT_EQ(code_words(row.value(1)), options) << command.name;
    }
}

TEST_F(CommandTable, TheDocumentSaysWhatEachCommandDoesToTheStoreAndItsExitStatuses)
{
    const std::map<QString, QStringList> rows =
        by_command(table_rows(text, "| command | the store | exit statuses |"));
    expect_every_command(rows, "of what each command does to the store");
    const std::map<Access, QString> words{{Access::look, "looks"},
                                          {Access::copy, "copies"},
                                          {Access::change, "changes"},
                                          {Access::create, "creates"}};
    for (const CommandInfo& command : command_table()) {
        const QStringList row = rows.count(command.name) ? rows.at(command.name) : QStringList();
        QString does = command.access ? words.at(*command.access) : "none";
        if (command.changes_with != nullptr)
            does += QString("; changes with `--") + command.changes_with + "`";
        EXPECT_EQ(row.value(1).section(':', 0, 0), does) << command.name;
        EXPECT_EQ(row.value(2), numbers(command.statuses)) << command.name;
    }
}

TEST_F(CommandTable, TheDocumentGivesTheFieldsOfEachCommandsJsonData)
{
    const std::map<QString, QStringList> rows =
        by_command(table_rows(text, "| command | fields of `data` |"));
    expect_every_command(rows, "of JSON fields");
    for (const CommandInfo& command : command_table()) {
        const QStringList row = rows.count(command.name) ? rows.at(command.name) : QStringList();
        const QStringList documented = code_words(row.value(1));
        for (const QString& field : command.fields)
            EXPECT_TRUE(documented.contains(field))
                << "the document lacks " << command.name << "'s field " << field.toStdString();
        for (const QString& field : documented)
            EXPECT_TRUE(command.fields.contains(field))
                << "the document gives " << command.name << " a field " << field.toStdString()
                << ", which the command table lacks";
    }
}

// The document's exit statuses are the tool's, each saying at first what the tool's table says
// it means; and every status a command can end with is one of them.
TEST_F(CommandTable, TheDocumentsExitStatusesAreTheTools)
{
    const std::vector<QStringList> rows =
        table_rows(section(text, "Exit status"), "| status | meaning |");
    std::map<int, QString> documented;
    for (const QStringList& row : rows)
        documented[row.value(0).toInt()] = QString(row.value(1)).remove('`');
    std::set<int> statuses;
    for (const ExitStatusInfo& status : exit_statuses()) {
        statuses.insert(status.status);
        ASSERT_EQ(documented.count(status.status), 1u)
            << "the document's exit statuses lack " << status.status;
        EXPECT_TRUE(documented[status.status].startsWith(status.meaning))
            << status.status << ": " << documented[status.status].toStdString();
    }
    for (const auto& row : documented)
        EXPECT_EQ(statuses.count(row.first), 1u)
            << "the document has an exit status " << row.first << " that the tool's table lacks";
    for (const CommandInfo& command : command_table()) {
        for (const int status : command.statuses)
            EXPECT_EQ(statuses.count(status), 1u) << command.name << " ends with " << status;
    }
}

}  // namespace
