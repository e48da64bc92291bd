/*
 * Turns what a command ended with into output and an exit status. A command fills an Outcome, and
 * a Failure that ends it is copied in by Outcome::fail. render then builds standard output from
 * either the JSON fields or the text lines and finishes it before it composes the standard error
 * text, because that text and the status depend on whether the output got through. meaning and
 * describe put result codes into words for the messages.
 */
#include "tools/sramctl/outcome.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstdio>

#include "files/result_words.h"
#include "tools/service/host_io.h"
#include "tools/sramctl/host_files.h"

namespace sramctl {

Failure usage_error(const QString& message)
{
    return Failure{exit_usage, message, QJsonValue::Null, QJsonValue::Null};
}

QString meaning(std::uint32_t result)
{
    return QString::fromLatin1(sramfiles::tool_words(result));
}

QString describe(std::uint32_t result)
{
    return meaning(result) + " (result " + QString::number(result) + ")";
}

// Status, message and result are overwritten, the result even with null, while a cause already
// held survives a failure that brings none. Data and lines are left alone, so what a command set
// before it failed is still rendered.
void Outcome::fail(const Failure& failure)
{
    status = failure.status;
    message = failure.message;
    result = failure.result;
    if (!failure.cause.isNull())
        cause = failure.cause;
}

QJsonObject null_fields(const QStringList& names)
{
    QJsonObject fields;
    for (const QString& name : names)
        fields.insert(name, QJsonValue::Null);
    return fields;
}

namespace {

QString failure_line(const Outcome& outcome, const QString& words)
{
    QString line = "sramctl: ";
    if (!outcome.command.isEmpty())
        line += outcome.command + ": ";
    return line + words + "\n";
}

QString failure_words(const Outcome& outcome)
{
    QString words = outcome.message;
    if (outcome.cause.isString())
        words += " [device: " + outcome.cause.toString() + "]";
    return words;
}

}  // namespace

int render(const Outcome& outcome, bool json)
{
    QByteArray output;
    if (json) {
        QJsonObject object;
        object.insert("command",
                      outcome.command.isEmpty() ? QJsonValue::Null : QJsonValue(outcome.command));
        object.insert("status", outcome.status);
        object.insert("result", outcome.result);
        object.insert("message", outcome.message);
        object.insert("cause", outcome.cause);
        object.insert("device", outcome.device);
        object.insert("data", outcome.data);
        output = QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n";
    } else {
        for (const QString& line : outcome.lines)
            output += line.toUtf8() + "\n";
    }
    write_standard_output(output);
    const int output_error = finish_standard_output();
    const bool succeeded = outcome.status == exit_ok;
    const bool pipe_closed = output_error == EPIPE;

    int status = outcome.status;
    QString lines;
    if (!succeeded)
        lines += failure_line(outcome, failure_words(outcome));
    // A failed command whose output also fails prints two lines and keeps its own status; a
    // successful one becomes exit_failed, its message leading if it left changes.
    if (output_error != 0 && !pipe_closed) {
        const QString reason = sramservice::system_words(output_error);
        lines += failure_line(
            outcome, succeeded && outcome.left_changes
                         ? outcome.message + ", but standard output could not be written: " + reason
                         : "cannot write standard output: " + reason);
        status = succeeded ? exit_failed : status;
    } else if (pipe_closed && succeeded && outcome.left_changes) {
        lines += failure_line(outcome,
                              outcome.message + ", but the reader of standard output went away");
    }
    const QByteArray bytes = lines.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    // Losing the standard error text demotes only a success; a failure keeps its more telling
    // status.
    if (!standard_error_written() && status == exit_ok)
        status = exit_failed;
    // Stands after the write to standard error, so that the word on what stays done is out before
    // the command ends.
    if (pipe_closed && succeeded)
        end_for_a_closed_pipe();
    return status;
}

}  // namespace sramctl
