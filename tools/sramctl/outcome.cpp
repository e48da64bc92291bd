/*
 * Builds and prints what a command ends with. A Failure is copied into an Outcome by fail(), and
 * render() then writes that Outcome, as text lines or as one JSON object on standard output. A
 * status other than exit_ok adds one line on standard error in both forms. All of it goes through
 * put(), as UTF-8.
 */
#include "tools/sramctl/outcome.h"

#include <QJsonDocument>

#include <cstdio>

#include "files/result_words.h"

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

// A failure without a cause leaves the cause the outcome already has, while status, message and
// result are overwritten, the result even by null. The data and lines set before the failure stay,
// so render() still prints them.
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

void put(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

QString failure_line(const Outcome& outcome)
{
    QString line = "sramctl: ";
    if (!outcome.command.isEmpty())
        line += outcome.command + ": ";
    line += outcome.message;
    if (outcome.cause.isString())
        line += " [device: " + outcome.cause.toString() + "]";
    return line + "\n";
}

}  // namespace

void render(const Outcome& outcome, bool json)
{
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
        // Compact JSON escapes line breaks inside strings, so the object takes exactly one line.
        put(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + "\n");
    } else {
        for (const QString& line : outcome.lines)
            put(stdout, line + "\n");
    }
    // Flushed before the failure line, so that where both streams go to one place the output comes
    // first.
    std::fflush(stdout);
    if (outcome.status != exit_ok) {
        put(stderr, failure_line(outcome));
        std::fflush(stderr);
    }
}

}  // namespace sramctl
