/*
 * Measures the terminal and lays out help as plain text for that width. help_columns() gives
 * callers a width, which they pass to wrapped() for paragraphs and to help_rows() for lists.
 * help_rows() itself wraps each text with wrapped() and then puts the name into or above the first
 * line. No state is kept between calls.
 */
#include "tools/sramctl/help_text.h"

#include <QStringList>

#include <algorithm>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

namespace sramctl {
namespace {

constexpr int default_columns = 80;
constexpr int narrowest = 40;
// A second column narrower than this goes on lines of its own, under the names.
constexpr int narrowest_text = 24;

int terminal_columns()
{
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0)
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (::isatty(STDOUT_FILENO) == 0 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

}  // namespace

int help_columns()
{
    const int columns = terminal_columns();
    return columns <= 0 ? default_columns : std::max(columns, narrowest);
}

QString wrapped(const QString& text, int columns, int indent)
{
    const QString margin(indent, ' ');
    const int width = std::max(columns - indent, 1);
    QString out;
    for (const QString& paragraph : text.split('\n')) {
        QString line;
        for (const QString& word : paragraph.split(' ', Qt::SkipEmptyParts)) {
            // The 1 is the space before the word. With a width of 10, "abcd" and "efghi" fit
            // exactly (4 + 1 + 5); one letter more starts a new line.
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                out += margin + line + '\n';
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QString(' ')) + word;
        }
        out += (line.isEmpty() ? QString() : margin + line) + '\n';
    }
    return out;
}

QString help_rows(const std::vector<HelpRow>& rows, int columns)
{
    int longest = 0;
    for (const HelpRow& row : rows)
        longest = std::max(longest, static_cast<int>(row.name.size()));
    const int text_at = 2 + longest + 2;
    // With 40 columns, a longest name of 12 leaves 40 - 16 = 24 and stays beside; 13 leaves 23 and
    // goes below, indented by 6.
    const bool beside = columns - text_at >= narrowest_text;
    const int indent = beside ? text_at : 6;
    QString out;
    for (const HelpRow& row : rows) {
        QString text = wrapped(row.text, columns, indent);
        const QString name = "  " + row.name;
        if (row.text.trimmed().isEmpty())
            text = name + '\n';
        else if (beside)
            text.replace(0, name.size(), name);
        else
            text.prepend(name + '\n');
        out += text;
    }
    return out;
}

}  // namespace sramctl
