// sramctl: the store in XRAM, on the board or on a simulated image, from the command line. This
// unit reads the command line and dispatches: each command declares the options and arguments it
// takes, and anything else is a usage error. The commands themselves are in the files that
// commands.h names.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "sramapp/directory.h"
#include "tools/sramctl/command_support.h"
#include "tools/sramctl/command_table.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/help_text.h"
#include "tools/sramctl/host_files.h"
#include "tools/sramctl/outcome.h"
#include "tools/verify/verifier.h"

namespace {

using namespace sramctl;

// The image that commands work on when neither --image nor --device is given.
constexpr const char image_variable[] = "SRAMCTL_IMAGE";

// The command-line parsers and the help are both built from these entries by make_option(), so a
// change here reaches both.
struct OptionInfo {
    const char* name;
    const char* value;  // the value's name, or null for a switch
    const char* description;
};

// The order here is the order in the help, whatever order a command lists its options in. An
// option that a command lists but this table lacks is not added to its parser.
const OptionInfo option_table[] = {
    {"image", "PATH",
     "The image file that holds XRAM (default: the file that SRAMCTL_IMAGE names)."},
    {"device", nullptr, "Work on the board's own XRAM, through the board's QuorApi."},
    {"store-id", "N", "The store id to mount or format with (default 0)."},
    {"slot-limit", "N", "Slots, 0 to 500, that copy-on-write writes may use (default 500)."},
    {"force", nullptr, "Go ahead although the command erases or replaces data."},
    {"live", nullptr, "Copy the store although a running process has it mounted."},
    {"any-id", nullptr, "Take the store id of what is restored or imported, not --store-id."},
    {"durable", nullptr, "Flush every write to the disk before going on."},
    {"apply", nullptr, "Make the bank word name the other bank."},
    {"in-steps", nullptr,
     "When the new contents do not fit beside the old ones, empty the files and commit first, "
     "then write them and commit."},
    {"rehash", nullptr,
     "Take each file as the folder holds it, with its own size and SHA-256, where it differs "
     "from the manifest; list those files before anything is written."},
    {"json", nullptr, "Print one JSON object on standard output, for success and failure alike."},
    {"seed", "N", "The first workload's seed (default 1)."},
    {"ops", "N", "Operations per workload, 1 to 100000 (default 40)."},
    {"long", nullptr, "16 workloads of at least 80 operations each, with progress."},
    {"cuts", "NAME,...",
     "The cut strategies to apply (default all), as 'sramctl verify --help' "
     "lists them."},
    {"check", "CMD",
     "The check's command line, run on each cut's image with the power back; exit status 0 "
     "means the data is consistent (default: the store mounts and every file reads)."},
    {"points", "WHICH",
     "Where to cut: writes (before, inside and after every write; the default), commits (the "
     "same around the directory and bank word writes only) or all (every byte, up to --limit)."},
    {"tears", nullptr,
     "Also cut after the first byte, after every 256 bytes, and one byte short of the whole of "
     "each write."},
    {"limit", "N",
     "With --points all: cut every byte when there are at most N cut points, else "
     "a seeded sample of N (default 2000)."},
    {"jobs", "N", "Cuts run at once (default: the machine's cores)."},
    {"timeout", "SECONDS",
     "Stop a scenario or a check that runs longer, and report it (default 10)."},
    {"keep", "DIR",
     "Keep the image of every failing cut, and of the --only cut, in DIR as "
     "POINT.img."},
    {"only", "POINT",
     "Run only the cut POINT (wN, wN+BYTES, wN.end or end), as a report names "
     "it."},
};

// The code of each command in command_table(), by its name, and for one the help it adds after
// its arguments.
struct Implementation {
    // Compared with the names in command_table(), so the two spellings must agree exactly.
    const char* command;
    CommandFunction run;
    // Null when the command has nothing to add; command_help() tests for that before the call.
    QString (*details)(int columns);
};

// The list is taken from verify::cut_strategies() at run time, so a strategy added there shows up
// here without a change to this text.
QString verify_details(int columns)
{
    std::vector<HelpRow> strategies;
    for (const verify::CutStrategyInfo& row : verify::cut_strategies())
        strategies.push_back({row.name, row.help});
    return "\nCut strategies, where the power fails inside each write:\n" +
           help_rows(strategies, columns) +
           wrapped("second-cuts goes with one of the others, whose cut points it cuts "
                   "again. A run that loses nothing but in which a chosen strategy cut "
                   "nothing fails (exit status 1).",
                   columns);
}

QString crashtest_details(int columns)
{
    return "\n" + wrapped("Cut points name the write they fall in, counted from 1 over the writes "
                          "of the run without a cut: wN before write N (nothing of it stored), "
                          "wN+BYTES after BYTES of it, wN.end after it whole (the same as before "
                          "write N+1), end after the last. Exit status 0 when every cut passes, 1 "
                          "when one fails, the scenario or the check fails without a cut, or the "
                          "scenario writes otherwise from run to run.",
                          columns);
}

// Found by name, so the order is free. Each command in command_table() needs an entry, even just
// to show its help, because command_help() looks it up too. "help" has none, as run() answers it
// itself.
const Implementation implementations[] = {
    {"format", command_format, nullptr},
    {"ls", command_ls, nullptr},
    {"put", command_put, nullptr},
    {"get", command_get, nullptr},
    {"rm", command_rm, nullptr},
    {"check", command_check, nullptr},
    {"map", command_map, nullptr},
    {"export", command_export, nullptr},
    {"import", command_import, nullptr},
    {"dump", command_dump, nullptr},
    {"restore", command_restore, nullptr},
    {"recover", command_recover, nullptr},
    {"demo", command_demo, nullptr},
    {"verify", command_verify, verify_details},
    {"crashtest", command_crashtest, crashtest_details},
};

const Implementation& implementation_of(const CommandInfo& command)
{
    for (const Implementation& implementation : implementations) {
        if (qstrcmp(implementation.command, command.name) == 0)
            return implementation;
    }
    // Reached when a command is in command_table() but not in the table above. run() catches it as
    // a std::exception and reports it as a failure of the tool.
    throw std::logic_error(std::string("the command ") + command.name + " has no implementation");
}

// An ordinary option to the parser: parse() only records that it was given, and run() decides
// which help to show. Both parsers of run() get this same object.
const QCommandLineOption help_option(QStringList{"h", "help"}, "Show this help.");
const QCommandLineOption version_option("version", "Show the version.");

// The option as `command` (null: any) takes it, with the help that says what it does there.
QCommandLineOption make_option(const OptionInfo& option, const char* command)
{
    // The general description stands unless the command words the option in its own way in
    // option_help.
    QString description = option.description;
    const CommandInfo* info = command != nullptr ? find_command(command) : nullptr;
    // With no command the loop runs over an empty temporary vector, which the range-for keeps
    // alive until it ends, so info is not followed when it is null.
    for (const OptionHelp& help : info != nullptr ? info->option_help : std::vector<OptionHelp>()) {
        if (qstrcmp(help.option, option.name) == 0)
            description = help.description;
    }
    // A value name is what makes Qt expect a value after the option; without one it is a switch.
    return option.value != nullptr ? QCommandLineOption(option.name, description, option.value)
                                   : QCommandLineOption(option.name, description);
}

// Adds the options of the table that `names` picks, and help whether it is named or not. An option
// left out here is unknown to the parser, which is how a command refuses what it does not take.
void add_options(QCommandLineParser& parser, const QStringList& names,
                 const char* command = nullptr)
{
    for (const OptionInfo& option : option_table) {
        if (names.contains(option.name))
            parser.addOption(make_option(option, command));
    }
    parser.addOption(help_option);
}

QStringList all_option_names()
{
    QStringList names;
    for (const OptionInfo& option : option_table)
        names << option.name;
    return names;
}

// "h" becomes "-h" and "image" becomes "--image".
QString dashed(const QString& name)
{
    return (name.size() == 1 ? "-" : "--") + name;
}

// Qt's own words for the parser's complaint, as one of ours; an unknown option named as typed.
QString parser_complaint(const QCommandLineParser& parser)
{
    // value(0) gives an empty string when the list is empty, so a complaint of another kind, such
    // as a missing value, falls through to the text from Qt.
    const QString unknown = parser.unknownOptionNames().value(0);
    if (!unknown.isEmpty())
        return "unknown option '" + dashed(unknown) + "'";
    QString text = parser.errorText();
    // The callers add " (see ...)" after this text, so the full stop goes and the first letter
    // becomes small: "Missing value after '--image'." turns into "missing value after '--image'".
    if (text.endsWith('.'))
        text.chop(1);
    // text[0] needs at least one character, and none may be left once the full stop is gone.
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// The option as its help names it: "--image <PATH>", "-h, --help".
QString option_syntax(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names())
        names << dashed(name);
    QString syntax = names.join(", ");
    if (!option.valueName().isEmpty())
        syntax += " <" + option.valueName() + ">";
    return syntax;
}

// The options that `names` picks, as `command` (null: any) takes them, then -h, --help.
std::vector<HelpRow> option_rows(const QStringList& names, const char* command)
{
    std::vector<HelpRow> rows;
    // Walks the table and not `names`, so the options keep the table's order in every help.
    for (const OptionInfo& option : option_table) {
        if (names.contains(option.name)) {
            const QCommandLineOption made = make_option(option, command);
            rows.push_back({option_syntax(made), made.description()});
        }
    }
    rows.push_back({option_syntax(help_option), help_option.description()});
    return rows;
}

QString tool_help()
{
    // Asked once and passed on, so that all parts of the help are laid out to the same width.
    const int columns = help_columns();
    QString text = "Usage: sramctl [options] COMMAND [ARGUMENTS]\n" +
                   wrapped("The sramapp store in XRAM, through the library: on the board's own "
                           "XRAM (--device) or on a simulated XRAM image (--image PATH).",
                           columns) +
                   "\nCommands:\n";
    std::vector<HelpRow> commands;
    for (const CommandInfo& command : command_table())
        commands.push_back({command.name, command.summary});
    // run() answers "help" before it looks up a command, so its row is added by hand.
    commands.push_back(
        {"help", "Show the help of a command: 'sramctl help put' is 'sramctl put --help'."});
    text += help_rows(commands, columns);
    std::vector<HelpRow> options = option_rows(all_option_names(), nullptr);
    // Only the first parser in run() knows --version, so it is listed here and not in the help of
    // a command.
    options.push_back({option_syntax(version_option), version_option.description()});
    text += "\nOptions:\n" + help_rows(options, columns) + "\n" +
            wrapped("Each command takes only the options that 'sramctl COMMAND --help' lists. "
                    "The exit statuses, the environment, the files and examples are in the "
                    "manual page (man sramctl) and in sramctl.md of the documentation.",
                    columns);
    return text;
}

QString command_help(const CommandInfo& command)
{
    const int columns = help_columns();
    QString syntax;
    for (const ArgumentInfo& argument : command.arguments)
        syntax += QString(" ") + argument.syntax;
    QString text = QString("Usage: sramctl ") + command.name + " [options]" + syntax + "\n" +
                   wrapped(command.summary, columns) + "\nOptions:\n" +
                   help_rows(option_rows(options_of(command), command.name), columns);
    // A command without arguments gets no empty "Arguments:" heading.
    if (!command.arguments.empty()) {
        std::vector<HelpRow> arguments;
        for (const ArgumentInfo& argument : command.arguments)
            arguments.push_back({argument.name, argument.description});
        text += "\nArguments:\n" + help_rows(arguments, columns);
    }
    const Implementation& implementation = implementation_of(command);
    if (implementation.details != nullptr)
        text += implementation.details(columns);
    return text;
}

// Help and the version, on standard output as a command's lines.
void show(Outcome& outcome, const QString& text)
{
    // Text that ends in a newline splits into one element too many: "a\nb\n" gives "a", "b" and an
    // empty string, which is dropped. split() gives at least one element here, so last() has
    // something to return.
    outcome.lines = text.split('\n');
    if (outcome.lines.last().isEmpty())
        outcome.lines.removeLast();
}

// Looks at the raw arguments before any parsing, so that a command line the parsers refuse is
// still reported as JSON when it asks for that.
bool wants_json(const QStringList& arguments)
{
    // The first argument is the program's own name.
    for (const QString& argument : arguments.mid(1)) {
        // What follows "--" is an argument even when it looks like an option, so "--json" there
        // does not count.
        if (argument == "--")
            return false;
        if (argument == "--json")
            return true;
    }
    return false;
}

// The image or the device, as the command line says; never the device unless it says so.
std::unique_ptr<Target> target_for(const CommandInfo& command, const QCommandLineParser& parser)
{
    // The option list is asked first, because Qt prints a warning when isSet() is asked about an
    // option the parser was not given.
    const bool durable = command.options.contains("durable") && parser.isSet("durable");
    if (options_of(command).contains("device") && parser.isSet("device")) {
        if (parser.isSet("image"))
            throw usage_error("give --image PATH or --device, not both");
        if (durable)
            throw usage_error("--durable is for an image file; the device has no disk to flush");
        return device_target();
    }
    // --image goes before the environment variable. An --image with an empty value does not fall
    // back to the variable: it ends in the usage error below.
    const QString image =
        parser.isSet("image") ? parser.value("image") : qEnvironmentVariable(image_variable);
    if (image.isEmpty())
        throw usage_error("no image given: use --image PATH, or --device for the board's XRAM");
    return image_target(image, durable);
}

// Turns a parsed command line into what the command's code works from, and throws a usage error
// for what does not fit the command. `parser` must have been set up with options_of(command) and
// have parsed the whole command line, command name included.
Invocation invocation_for(const CommandInfo& command, const QCommandLineParser& parser)
{
    Invocation invocation;
    const QStringList options = options_of(command);
    // Qt keeps every value of a repeated option, and value() would quietly take the last. "--image
    // a --image b" has two values and is refused; a switch has no values, so repeating it passes.
    for (const QString& name : options) {
        if (parser.values(name).size() > 1)
            throw usage_error(dashed(name) + " is given more than once");
    }
    const QStringList words = parser.positionalArguments();
    invocation.command = command.name;
    // The first word is the command's own name.
    invocation.arguments = words.mid(1);
    const int given = invocation.arguments.size();
    // With two arguments declared and one required, one or two words pass, and none or three are
    // refused. Only an argument list that open_ended() accepts may have more words than it
    // declares.
    if (given < command.required ||
        (given > static_cast<int>(command.arguments.size()) && !open_ended(command.arguments))) {
        QString syntax;
        for (const ArgumentInfo& argument : command.arguments)
            syntax += QString(" ") + argument.syntax;
        throw usage_error(QString("usage: sramctl ") + command.name + " [options]" + syntax +
                          " (see 'sramctl " + command.name + " --help')");
    }
    // A command with no access of its own leaves the invocation's default. The option that
    // changes_with names raises the access to change for this run only.
    if (command.access) {
        invocation.access = *command.access;
        if (command.changes_with != nullptr && parser.isSet(command.changes_with))
            invocation.access = Access::change;
    }
    // A command without --image keeps a null target, which is why run() tests the target before
    // using it.
    if (options.contains("image"))
        invocation.target = target_for(command, parser);
    // The fallback applies only when the option is absent. A value that is given goes through
    // parse_number() with the largest number allowed and the option's name as typed.
    const auto number_of = [&](const char* name, std::uint64_t max, std::uint32_t fallback) {
        return parser.isSet(name) ? parse_number(parser.value(name), dashed(name), max) : fallback;
    };
    if (options.contains("store-id"))
        invocation.store_id = number_of("store-id", UINT32_MAX, 0);
    // Asks the parser only about options the command has, so one lambda serves all commands and
    // the answer for the others is false.
    const auto option_given = [&](const char* name) {
        return options.contains(name) && parser.isSet(name);
    };
    invocation.any_id = option_given("any-id");
    // For a restore both name the store id to restore; for an import they say different things:
    // the store's id, and which exports it takes.
    if (invocation.any_id && parser.isSet("store-id") && qstrcmp(command.name, "restore") == 0)
        throw usage_error("give --store-id N or --any-id, not both");
    invocation.in_steps = option_given("in-steps");
    invocation.apply = option_given("apply");
    invocation.rehash = option_given("rehash");
    // Without the option the limit is all the slots, which is also the largest value handed to the
    // parse.
    if (options.contains("slot-limit"))
        invocation.slot_limit = number_of("slot-limit", sramapp::slot_count, sramapp::slot_count);
    if (options.contains("seed"))
        invocation.seed = number_of("seed", UINT32_MAX, 1);
    // "ops" stands for a whole group: a command that lists it must list "long" and "cuts" too, as
    // they are read here without a test of their own.
    if (options.contains("ops")) {
        invocation.operations = number_of("ops", 100000, 40);
        // number_of() is given an upper bound only, so 0 has to be refused here.
        if (invocation.operations == 0)
            throw usage_error("--ops must be a decimal number from 1 to 100000, not '0'");
        invocation.long_run = parser.isSet("long");
        // Every strategy unless --cuts is given; parse_cuts() then writes the chosen ones over
        // this value.
        invocation.cuts = verify::all_cuts;
        std::string error;
        if (parser.isSet("cuts") &&
            !verify::parse_cuts(parser.value("cuts").toStdString(), &invocation.cuts, &error))
            throw usage_error("--cuts: " + QString::fromStdString(error));
    }
    // "points" stands for a group in the same way: "check", "tears", "limit", "jobs", "timeout",
    // "keep" and "only" are read on the strength of it.
    if (options.contains("points")) {
        invocation.crash_check = parser.value("check");
        // An absent --check also gives an empty string and is allowed; only one that was given but
        // holds nothing except white space is an error.
        if (parser.isSet("check") && invocation.crash_check.trimmed().isEmpty())
            throw usage_error("--check names no program");
        // When absent, the default that Invocation holds stays.
        if (parser.isSet("points"))
            invocation.crash_points = parser.value("points");
        invocation.crash_tears = parser.isSet("tears");
        invocation.crash_limit = number_of("limit", UINT32_MAX, 2000);
        // "--jobs 0" and no --jobs both leave crash_jobs at 0; this flag tells them apart.
        invocation.crash_jobs_given = parser.isSet("jobs");
        invocation.crash_jobs = number_of("jobs", 1024, 0);
        invocation.crash_timeout = number_of("timeout", 86400, 10);
        invocation.crash_keep = parser.value("keep");
        invocation.crash_only = parser.value("only");
    }
    invocation.force = option_given("force");
    invocation.live = option_given("live");
    invocation.json = parser.isSet("json");
    return invocation;
}

// Parses the command line twice: first to find the command, then with that command's options
// alone. Help and the version return early as plain text. Everything else, failures included, runs
// on to the single render() at the end, whose value becomes the exit status.
int run(const QStringList& arguments)
{
    // Both live outside the try block, so that after an exception the target can still be released
    // and the outcome rendered.
    Outcome outcome;
    Invocation invocation;
    const bool json = wants_json(arguments);
    try {
        // First the command: options before it may be any of the tool's.
        QCommandLineParser first;
        // Stops at the first word that is no option, so what follows the command stays untouched
        // for the second parser. In "sramctl --image x.img put --force a" the words are "put",
        // "--force" and "a".
        first.setOptionsAfterPositionalArgumentsMode(
            QCommandLineParser::ParseAsPositionalArguments);
        add_options(first, all_option_names());
        first.addOption(version_option);
        if (!first.parse(arguments))
            throw usage_error(parser_complaint(first) + " (see 'sramctl --help')");
        // Answered before any command is looked up. In "sramctl ls --version" the option comes
        // after the command, so this parser does not see it and the second one refuses it as
        // unknown.
        if (first.isSet(version_option)) {
            show(outcome, QString("sramctl ") + SRAMCTL_VERSION);
            return render(outcome, false);
        }
        QStringList words = first.positionalArguments();
        const bool help_command = words.value(0) == "help";
        if (help_command) {
            // Two words are "help" and one command. With "help" taken off the front, words[0] is
            // the command in both forms.
            if (words.size() > 2)
                throw usage_error("usage: sramctl help [COMMAND]");
            words.removeFirst();
        }
        if (words.isEmpty()) {
            // Both "sramctl --help" and "sramctl help" show the tool's help; an empty command line
            // is a usage error.
            if (first.isSet(help_option) || help_command) {
                show(outcome, tool_help());
                return render(outcome, false);
            }
            throw usage_error("no command given (see 'sramctl --help')");
        }
        const CommandInfo* command = find_command(words[0]);
        if (command == nullptr)
            throw usage_error("unknown command '" + words[0] + "' (see 'sramctl --help')");
        if (help_command) {
            show(outcome, command_help(*command));
            return render(outcome, false);
        }
        // Set before the options are parsed, so that a failure from here on is reported with the
        // command's name and its null fields.
        outcome.command = command->name;
        outcome.data = null_fields(command->fields);

        // Then the command's own options, anywhere up to "--".
        QCommandLineParser second;
        // This parser reads options after the command as well, and gets the full arguments again,
        // so those before the command are checked against what the command takes.
        add_options(second, options_of(*command));
        if (!second.parse(arguments)) {
            const QString unknown = second.unknownOptionNames().value(0);
            // An option the tool knows but this command does not gets a message of its own:
            // "sramctl --seed 5 ls" passes the first parser, and here says that ls takes no option
            // --seed, if ls does not list it.
            if (!unknown.isEmpty() && all_option_names().contains(unknown))
                throw usage_error(QString(command->name) + " takes no option " + dashed(unknown) +
                                  " (see 'sramctl " + command->name + " --help')");
            throw usage_error(parser_complaint(second) + " (see 'sramctl " + command->name +
                              " --help')");
        }
        // Comes before invocation_for(), so help is shown even when arguments or the image are
        // missing.
        if (first.isSet(help_option) || second.isSet(help_option)) {
            show(outcome, command_help(*command));
            // The null fields set above belong to a run of the command, not to its help.
            outcome.data = QJsonObject();
            return render(outcome, false);
        }
        invocation = invocation_for(*command, second);
        implementation_of(*command).run(invocation, outcome);
        // A command can end without an exception and still have set another status; its result is
        // then left as the command set it.
        if (outcome.status == exit_ok)
            outcome.result = qint64{0};
    } catch (const Failure& failure) {
        outcome.fail(failure);
    } catch (const std::exception& error) {
        // Anything else that was thrown, such as the logic_error of implementation_of(), keeps
        // only its text.
        outcome.fail(failed(error.what()));
    }
    // Done whether the command succeeded or threw. The target is null when invocation_for()
    // failed, since the assignment to `invocation` then never took place.
    if (invocation.target) {
        invocation.target->release();
        outcome.device = invocation.target->is_device();
    }
    // Asked only for a result of 1 that has no cause yet, so a cause the command gave is not
    // replaced. It also needs a target to ask.
    if (outcome.result == QJsonValue(1) && outcome.cause.isNull() && invocation.target) {
        const QString cause = invocation.target->device_cause();
        if (!cause.isEmpty())
            outcome.cause = cause;
    }
    // Uses the answer of wants_json() and not invocation.json, which is not filled in when parsing
    // fails.
    return render(outcome, json);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QCoreApplication, which can open descriptors of its own: one of them could
    // otherwise take the number of a closed standard stream.
    sramctl::guard_standard_streams();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("sramctl");
    try {
        // Taken from Qt and not from argv: on Windows Qt reads the Unicode command line, so names
        // outside the code page survive.
        return run(QCoreApplication::arguments());
    } catch (...) {
        // Only running out of memory while the outcome itself is put into words gets here.
        std::fputs("sramctl: out of memory\n", stderr);
        return sramctl::exit_failed;
    }
}
