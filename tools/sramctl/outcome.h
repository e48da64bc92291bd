// What a command ends with: its exit status, its one-line message, the store's result code and
// the device's cause where known, and its own data; rendered as text or as one JSON object.
#ifndef TOOLS_SRAMCTL_OUTCOME_H
#define TOOLS_SRAMCTL_OUTCOME_H

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "tools/sramctl/command_table.h"

namespace sramctl {

// A failure that ends the command. `result` is the store's result code that decided it, when
// there is one; `cause` the device's words, when it said any.
struct Failure {
    int status = exit_failed;
    QString message;
    QJsonValue result = QJsonValue::Null;
    QJsonValue cause = QJsonValue::Null;
};

Failure usage_error(const QString& message);

// A failure that no result code of the store decided (exit status 1).
inline Failure failed(const QString& message)
{
    return Failure{exit_failed, message, QJsonValue::Null, QJsonValue::Null};
}

// A number of the command's data: JSON holds every 32-bit value exactly. Null when there is none.
inline QJsonValue json_number(std::uint32_t value)
{
    return static_cast<qint64>(value);
}
inline QJsonValue json_number(const std::optional<std::uint32_t>& value)
{
    return value ? json_number(*value) : QJsonValue::Null;
}

// The meaning of a result code of the store, for people.
QString meaning(std::uint32_t result);
// "meaning (result N)".
QString describe(std::uint32_t result);

struct Outcome {
    QString command;  // empty when the command line named none
    int status = exit_ok;
    QString message;  // on success, what was done; else why not
    QJsonValue result = QJsonValue::Null;
    QJsonValue cause = QJsonValue::Null;
    QJsonValue device = QJsonValue::Null;  // true on the device, false on an image, else null
    QJsonObject data;   // the command's fields, every one present, null where unknown
    QStringList lines;  // the text rendering on standard output
    // The command changed a store or wrote a host file: that stays done whatever happens to its
    // output, and the message says what it was.
    bool left_changes = false;

    void fail(const Failure& failure);
};

// The command's fields, each null until the command sets it.
QJsonObject null_fields(const QStringList& names);

// Text: the lines on standard output, and for a failure one line "sramctl: COMMAND: ..." on
// standard error. JSON: one object on standard output, and the same line on standard error.
// Then standard output is finished (finish_standard_output). Answers the exit status: the
// outcome's, or 1 when its output could not be written, the system's words then on standard
// error, after what stays done. A reader that went away ends a command that succeeded as a closed
// pipe ends cat (end_for_a_closed_pipe), saying only what stays done.
int render(const Outcome& outcome, bool json);

}  // namespace sramctl

#endif
