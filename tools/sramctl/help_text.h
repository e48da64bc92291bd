// Help as a person reads it: paragraphs wrapped at spaces to the width of the terminal, and lists
// of two columns whose second column wraps under itself.
#ifndef TOOLS_SRAMCTL_HELP_TEXT_H
#define TOOLS_SRAMCTL_HELP_TEXT_H

#include <QString>

#include <vector>

namespace sramctl {

// The columns that help is laid out in: the terminal's when standard output is one (at least
// 40), else 80, so that help in a file or a pipe reads the same everywhere.
int help_columns();

// `text` wrapped at spaces into lines of at most `columns` characters, each after `indent`
// spaces; a word longer than a line stays whole. Each "\n" in `text` starts a new line.
QString wrapped(const QString& text, int columns, int indent = 0);

struct HelpRow {
    QString name;
    QString text;
};

// The rows indented by two, each text two columns after the longest name (or on the next line
// when that leaves it too narrow), wrapped under itself.
QString help_rows(const std::vector<HelpRow>& rows, int columns);

}  // namespace sramctl

#endif
