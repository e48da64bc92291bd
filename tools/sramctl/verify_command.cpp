// verify: the power-cut verifier on a temporary image of the simulator.
#include <QJsonArray>

#include "tools/sramctl/command_support.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/host_files.h"
#include "tools/sramctl/progress.h"
#include "tools/sramctl/simulator_loader.h"
#include "tools/verify/verifier.h"

namespace sramctl {

void command_verify(const Invocation& invocation, Outcome& outcome)
{
    load_simulator();
    verify::Settings settings;
    settings.seed = invocation.seed;
    settings.operations = invocation.operations;
    if (invocation.long_run) {
        settings.workloads = 16;
        settings.operations = std::max<std::uint32_t>(invocation.operations, 80);
    }
    settings.cuts = invocation.cuts;
    QJsonArray cuts;
    QStringList cut_names;
    for (const verify::CutStrategyInfo& row : verify::cut_strategies()) {
        if ((settings.cuts & row.bit) != 0) {
            cuts.append(row.name);
            cut_names << row.name;
        }
    }
    const QString header =
        "power-cut verifier: seed " + QString::number(settings.seed) + ", " +
        QString::number(settings.workloads) + " workloads of " +
        QString::number(settings.operations) + " operations" +
        (settings.cuts == verify::all_cuts ? QString()
                                           : ", cut strategies " + cut_names.join(", "));
    const Progress progress("verify", invocation.json);
    if (!invocation.json)
        write_standard_output(header.toUtf8() + "\n");
    if (invocation.long_run && progress.shown())
        settings.progress = [&progress](const std::string& line) {
            progress.step(QString::fromStdString(line));
        };
    const verify::Figures figures = verify::run(settings);
    QJsonArray reports;
    for (const std::string& report : figures.reports)
        reports.append(QString::fromStdString(report));
    QJsonObject& data = outcome.data;
    data["seed"] = json_number(settings.seed);
    data["workloads"] = static_cast<qint64>(figures.workloads);
    data["operations"] = json_number(settings.operations);
    data["cuts"] = cuts;
    data["cut_points"] = static_cast<qint64>(figures.cut_points);
    data["second_cuts"] = static_cast<qint64>(figures.second_cuts);
    data["logged_writes"] = static_cast<qint64>(figures.logged_writes);
    data["fault_points"] = static_cast<qint64>(figures.fault_points);
    data["losses"] = static_cast<qint64>(figures.losses);
    data["reports"] = reports;
    outcome.lines = QString::fromStdString(verify::describe(figures)).split('\n');
    while (!outcome.lines.isEmpty() && outcome.lines.last().isEmpty())
        outcome.lines.removeLast();
    // A run that lost nothing proves only as much as it cut: one that made no cut of a chosen
    // strategy fails, and says which.
    const std::string unproved = verify::unproved(settings, figures);
    if (figures.losses != 0)
        outcome.fail(Failure{exit_failed,
                             QString::number(figures.losses) + " losses after power cuts",
                             QJsonValue::Null, QJsonValue::Null});
    else if (!unproved.empty())
        outcome.fail(
            Failure{exit_failed,
                    QString::fromStdString(unproved) +
                        (figures.cut_points != 0 ? "; more --ops make more cut points" : ""),
                    QJsonValue::Null, QJsonValue::Null});
    else
        outcome.message = "no loss after " + QString::number(figures.cut_points) +
                          " power cuts and " + QString::number(figures.fault_points) +
                          " device failures";
}
}  // namespace sramctl
