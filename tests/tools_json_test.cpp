// sramctl end to end, --json: one complete object on standard output for every command, success or
// failure, with every field of the command's data.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/tools_fixture.h"
#include "tools/sramctl/command_table.h"

namespace {

using namespace sramapp;
using namespace tools_tests;

// ---- JSON: one complete object on standard output, success or failure.

const QStringList envelope_fields{"cause",   "command", "data",  "device",
                                  "message", "result",  "status"};

// Each field that the command's `data` holds and the command table lacks, and each the other way
// round, named; empty when they are the same.
QString fields_apart(const QString& command, const QStringList& data, const QStringList& fields)
{
    // Both lists are walked because a comparison of their lengths would miss a field that was
    // renamed on one side. For "put" with data {index, bytes} and fields {index, committed}, the
    // answer names bytes as only in the data and committed as only in the table.
    QStringList apart;
    for (const QString& field : data) {
        if (!fields.contains(field))
            apart << command + ": " + field + " is in the data, not in the command table";
    }
    for (const QString& field : fields) {
        if (!data.contains(field))
            apart << command + ": " + field + " is in the command table, not in the data";
    }
    // Joining an empty list gives an empty string, which is what the caller tests for; otherwise
    // each difference is named in one failure message.
    return apart.join("; ");
}

// One row of the table at the end. It is filled in by position, with the inner braces of {"Ls"}
// going to the NamedCase base, so a new field without a default, or a change of order, has to be
// carried into every row.
struct JsonCase : NamedCase {
    // Brings the image and the folder to the state that the command is to find. It is a plain
    // function pointer, so a state that needs variations gets a function of its own.
    void (*prepare)(Tools&);
    // {image} and {folder} stand for paths that are known only once the fixture exists; the test
    // body fills them in.
    QStringList arguments;  // as in Hostile; --json is added
    // Expected twice: as the exit status of the process and as "status" in the JSON.
    int status;
    // A QJsonValue and not an int, so that null stays apart from 0. It does not follow from the
    // status: the rows pair status 28 with result 8, but status 1 with null in LsMissingImage and
    // with 1 in PutCommitFailed.
    QJsonValue result;
    // Fields of `data` and the values expected, as a JSON object's text.
    const char* expected;
    // NAME=value entries for the tool's process. It comes last and has a default, so that only the
    // rows that arm a fault need to give it.
    QStringList environment = {};
};

// The put is a commit after the format's own, which makes bank 1 the active one. Its 700 bytes
// take one sector, so the Ls row expects 1 used and 499 free.
void bank_one_with_a_file(Tools& t)
{
    t.expect_ok({"format"});
    t.expect_ok({"put", "3", t.host_file("in.bin", bytes_of(700, 2))});
}

// A dump of a store with a file in {folder}/saved.img, and the image blank.
void saved_and_blank(Tools& t)
{
    t.store_with_a_file();
    // The dump has to come before the image is zeroed, or there would be no store to save. The
    // blank image is why the Restore row expects "replaced" to be false.
    t.expect_ok({"dump", t.path("saved.img")});
    all_zero(t);
}

// The image keeps its store, so an import that follows meets a store already in use: the Import
// row expects 3 sectors needed and 497 free.
void exported(Tools& t)
{
    t.store_with_a_file();
    t.expect_ok({"export", t.path("files")});
}

// The export with its file 2 edited: 9 bytes where the store, and the manifest, have none.
void exported_and_edited(Tools& t)
{
    // The edit follows the export, so the manifest still describes file 2 as empty. A plain import
    // then names 2 in "differing" and commits nothing; with --rehash it commits, and needs 4
    // sectors: 3 for the exported file and 1 for these 9 bytes.
    exported(t);
    // ASSERT_TRUE needs a function that returns void, and its failure leaves this function only,
    // not the test that called it.
    ASSERT_TRUE(write_all(t.path("files/file02.bin"), "9 bytes.\n"));
}

// Leaves a store that does not mount from its current bank, while the other bank still holds the
// commit before. That is the state in which recover has something to offer.
void current_bank_damaged(Tools& t)
{
    t.store_with_a_file();
    // This second commit makes bank 0 current and leaves bank 1 with the earlier directory, hence
    // current_bank 0 and other_bank 1 in the Recover row.
    t.expect_ok({"put", "1", t.host_file("one", "one")});
    SramDirectory d = t.bank(0);
    // File 1 was put with 3 bytes. A size of 2 changes the directory's content, and the checksum
    // stored for size 3 no longer matches it.
    d.file_size[1] = 2;
    t.set_bank(0, d, false);
}

// Tools is already a GoogleTest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class JsonOutput : public Tools, public ::testing::WithParamInterface<JsonCase> {};

// Each row is checked in three layers: the envelope has exactly its seven keys, the data has
// exactly the fields that the command table gives the command, and the values named in the row
// match. The first two hold for failures too, so a failed command still has to give every field,
// with null where it has no value.
TEST_P(JsonOutput, IsOneCompleteObject)
{
    const JsonCase& c = GetParam();
    c.prepare(*this);
    // One file serves several rows: 5000 bytes for put to store in 5 sectors, a file already in
    // the way of dump and export, and an image far too short for restore.
    host_file("f", bytes_of(5000, 3));
    QStringList arguments{"--json"};
    // Each argument is taken by value because replace() edits the string in place, and the row
    // itself is const.
    for (QString argument : c.arguments)
        arguments << argument.replace("{image}", image).replace("{folder}", folder.path());
    // Only the first word is looked at, so a row that starts with --store-id gets the image as
    // well. The option goes in front of the command, and value(0) gives an empty string for an
    // empty list.
    if (!c.arguments.contains("--image") && c.arguments.value(0) != "demo" &&
        c.arguments.value(0) != "verify" && c.arguments.value(0) != "frobnicate")
        arguments = QStringList{"--image", image} + arguments;
    ProcessSetup setup;
    setup.environment = c.environment;
    const ProcessRun run = sramctl(arguments, setup);
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    const QJsonObject object = json_of(run);
    // QJsonObject gives its keys sorted, so envelope_fields has to stay in alphabetical order.
    // Equality rules out an extra key as well as a lacking one.
    EXPECT_EQ(QStringList(object.keys()), envelope_fields);
    EXPECT_EQ(object["status"].toInt(), c.status);
    EXPECT_EQ(object["result"], c.result) << run.out.toStdString();
    // An empty message would also pass the search in standard error below, since every text
    // contains the empty one.
    EXPECT_FALSE(object["message"].toString().isEmpty());
    if (c.status != 0) {  // the message is the one standard error gives
        EXPECT_TRUE(run.err.contains(object["message"].toString().toUtf8()));
    }

    // Data that is not an object becomes an empty one here, and the table check then names each
    // field as lacking.
    const QJsonObject data = object["data"].toObject();
    // The command is null when the word is not a known command, as in the UnknownCommand row;
    // there is then no table entry to compare with.
    if (object["command"].isString()) {
        const QString name = object["command"].toString();
        const sramctl::CommandInfo* named = sramctl::find_command(name);
        ASSERT_NE(named, nullptr) << name.toStdString();
        const QString apart = fields_apart(name, data.keys(), named->fields);
        EXPECT_TRUE(apart.isEmpty()) << apart.toStdString();
        EXPECT_NE(std::find(named->statuses.begin(), named->statuses.end(), c.status),
                  named->statuses.end())
            << name.toStdString() << " ends with " << c.status
            << ", which the command table does not give it";
    }
    // The text lists only the values that matter to the row. It has to be valid JSON: text that
    // does not parse gives an empty object, and the loop would have nothing to compare.
    const QJsonObject expected = QJsonDocument::fromJson(c.expected).object();
    // A key is looked up in the data first and then in the envelope, which lets a row name "cause"
    // or "command" beside the command's own fields. A null in the data counts as present and is
    // compared as null.
    for (const QString& key : expected.keys())
        EXPECT_EQ(data.contains(key) ? data[key] : object[key], expected[key])
            << key.toStdString() << " in " << run.out.toStdString();
}

// In these rows "committed" has three values: true, false when nothing was committed
// (PutCommitFailed, or RmOfAnEmptyFile, which still succeeds), and null when the tool cannot tell
// or did not get that far. Row names become part of the test names, so they have to be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Commands, JsonOutput,
    ::testing::Values(
        JsonCase{{"FormatCreates"},
                 nothing,
                 {"--store-id", "7", "format"},
                 0,
                 0,
                 R"({"created": true, "store_id": 7})"},
        JsonCase{{"FormatRefused"},
                 formatted,
                 {"format"},
                 1,
                 QJsonValue::Null,
                 R"({"created": null, "store_id": 0})"},
        JsonCase{{"Ls"},
                 bank_one_with_a_file,
                 {"ls"},
                 0,
                 0,
                 R"({"store_id": 0, "active_bank": 1, "used_sectors": 1, "free_sectors": 499})"},
        JsonCase{{"LsMissingImage"},
                 nothing,
                 {"ls"},
                 1,
                 QJsonValue::Null,
                 R"({"store_id": 0, "active_bank": null, "files": null})"},
        JsonCase{{"Put"},
                 formatted,
                 {"put", "3", "{folder}/f"},
                 0,
                 0,
                 R"({"index": 3, "bytes": 5000, "sectors": 5, "committed": true})"},
        JsonCase{{"PutNotMounted"},
                 other_store_id,
                 {"put", "3", "{folder}/f"},
                 28,
                 8,
                 R"({"index": 3, "bytes": 5000, "committed": null, "cause": null})"},
        JsonCase{
            {"PutOutcomeUnknown"},
            formatted,
            {"put", "2", "{folder}/f"},
            3,
            1,
            R"({"committed": null, "cause": "read answered -9: a fault armed in the settings"})",
            {"QUORSIM_FAULTS=write@7=-9+store,read@3=-9,read@4=-9"}},
        JsonCase{
            {"PutCommitFailed"},
            formatted,
            {"put", "2", "{folder}/f"},
            1,
            1,
            R"({"committed": false, "cause": "write answered 5: a fault armed in the settings"})",
            {"QUORSIM_FAULTS=write@6=5"}},
        JsonCase{{"GetToAFile"},
                 formatted,
                 {"get", "0", "{folder}/out"},
                 0,
                 0,
                 R"({"index": 0, "bytes": 3000})"},
        JsonCase{{"GetWithoutAFile"},
                 formatted,
                 {"get", "0"},
                 2,
                 QJsonValue::Null,
                 R"({"index": 0, "bytes": null})"},
        JsonCase{{"Rm"}, formatted, {"rm", "0"}, 0, 0, R"({"index": 0, "committed": true})"},
        JsonCase{{"RmOfAnEmptyFile"},
                 formatted,
                 {"rm", "1"},
                 0,
                 0,
                 R"({"index": 1, "committed": false})"},
        JsonCase{{"Check"},
                 formatted,
                 {"check"},
                 0,
                 0,
                 R"({"mounts": true, "mount_result": 0, "reason": null, "held_store_id": 0,
                     "magic": 2864434397, "bank_word": 1, "checksum_valid": true,
                     "total_sectors": 3, "duplicated_sectors": []})"},
        JsonCase{{"CheckUnformatted"},
                 all_zero,
                 {"check"},
                 22,
                 2,
                 R"({"mounts": false, "mount_result": 2, "magic_valid": false,
                     "reason": "the header does not carry the magic", "bank_word": null,
                     "held_store_id": null, "checksum_valid": null})"},
        JsonCase{{"CheckOtherStoreId"},
                 other_store_id,
                 {"check"},
                 28,
                 8,
                 R"({"mounts": false, "held_store_id": 5, "store_id": 0,
                     "reason": "the store id differs"})"},
        JsonCase{{"CheckShortImage"},
                 short_image,
                 {"check"},
                 1,
                 QJsonValue::Null,
                 R"({"mounts": null, "magic": null})"},
        JsonCase{{"CheckMissingImage"},
                 nothing,
                 {"check"},
                 1,
                 QJsonValue::Null,
                 R"({"mounts": null, "magic_valid": null})"},
        JsonCase{{"Map"},
                 formatted,
                 {"map"},
                 0,
                 0,
                 R"({"held_store_id": 0, "active_bank": 1, "used_sectors": 3})"},
        JsonCase{{"MapOtherStoreId"},
                 other_store_id,
                 {"map"},
                 28,
                 8,
                 R"({"held_store_id": 5, "owners": null})"},
        JsonCase{{"Demo"}, nothing, {"demo"}, 0, 0, R"({"survived": true})"},
        JsonCase{{"Verify"},
                 nothing,
                 {"verify", "--ops", "3"},
                 0,
                 0,
                 R"({"losses": 0, "seed": 1, "workloads": 4, "operations": 3,
                     "cuts": ["before", "each-byte", "last-bytes", "random-subsets",
                              "second-cuts"]})"},
        JsonCase{{"VerifyWithSomeCuts"},
                 nothing,
                 {"verify", "--ops", "3", "--cuts", "last-bytes,before"},
                 0,
                 0,
                 R"({"losses": 0, "second_cuts": 0, "cuts": ["before", "last-bytes"]})"},
        JsonCase{{"VerifyWhoseSecondCutsCutNothing"},
                 nothing,
                 {"verify", "--ops", "1", "--cuts", "before,second-cuts"},
                 1,
                 QJsonValue::Null,
                 R"({"losses": 0, "second_cuts": 0, "cuts": ["before", "second-cuts"]})"},
        JsonCase{{"Dump"},
                 formatted,
                 {"dump", "{folder}/saved.img"},
                 0,
                 0,
                 R"({"bytes": 589824, "transfers": 1, "mount_result": 0, "held_store_id": 0})"},
        JsonCase{{"DumpOntoAFile"},
                 formatted,
                 {"dump", "{folder}/f"},
                 1,
                 QJsonValue::Null,
                 R"({"bytes": null, "transfers": null, "mount_result": null})"},
        JsonCase{{"Restore"},
                 saved_and_blank,
                 {"restore", "{folder}/saved.img"},
                 0,
                 0,
                 R"({"replaced": false, "transfers": 5, "mounts": true, "held_store_id": 0})"},
        JsonCase{{"RestoreAShortFile"},
                 formatted,
                 {"restore", "{folder}/f"},
                 1,
                 QJsonValue::Null,
                 R"({"held_store_id": null, "replaced": null, "mounts": null})"},
        JsonCase{{"RestoreAnotherStoreId"},
                 saved_and_blank,
                 {"--store-id", "3", "restore", "{folder}/saved.img"},
                 28,
                 8,
                 R"({"held_store_id": 0, "store_id": 3, "transfers": null})"},
        JsonCase{{"Recover"},
                 current_bank_damaged,
                 {"recover"},
                 0,
                 0,
                 R"({"possible": true, "applied": false, "current_bank": 0, "other_bank": 1,
                     "current_result": 3, "reason": "the directory checksum does not match"})"},
        JsonCase{{"RecoverWhenTheStoreMounts"},
                 formatted,
                 {"recover"},
                 1,
                 QJsonValue::Null,
                 R"({"possible": false, "applied": false, "other_bank": null, "files": null,
                     "reason": "the current directory mounts: there is nothing to recover"})"},
        JsonCase{{"Export"}, formatted, {"export", "{folder}/out"}, 0, 0, R"({"bytes": 3000})"},
        JsonCase{{"ExportIntoAFile"},
                 formatted,
                 {"export", "{folder}/f"},
                 1,
                 QJsonValue::Null,
                 R"({"files": null, "bytes": null})"},
        JsonCase{{"Import"},
                 exported,
                 {"import", "{folder}/files"},
                 0,
                 0,
                 R"({"commits": 1, "committed": true, "held_store_id": 0, "sectors_needed": 3,
                     "sectors_free": 497, "differing": []})"},
        JsonCase{{"ImportEdited"},
                 exported_and_edited,
                 {"import", "{folder}/files"},
                 1,
                 QJsonValue::Null,
                 R"({"differing": [2], "files": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                     15], "commits": null, "committed": null, "sectors_needed": null})"},
        JsonCase{{"ImportRehashed"},
                 exported_and_edited,
                 {"import", "{folder}/files", "--rehash"},
                 0,
                 0,
                 R"({"differing": [2], "commits": 1, "committed": true, "sectors_needed": 4})"},
        JsonCase{{"ImportFromNowhere"},
                 formatted,
                 {"import", "{folder}/nowhere"},
                 1,
                 QJsonValue::Null,
                 R"({"commits": null, "committed": null, "files": null, "differing": null})"},
        JsonCase{{"UnknownCommand"},
                 nothing,
                 {"frobnicate"},
                 2,
                 QJsonValue::Null,
                 R"({"command": null, "cause": null})"}),
    case_name);

}  // namespace
