// The simulator's fault settings: the forms of its table as docs/simulator.md and quorsim.h list
// them, no more and no fewer, with the figures that the docs take from the headers; and the
// items a settings line takes and refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "sim/fault_kinds.h"
#include "sim/quorsim.h"
#include "sramapp/directory.h"
#include "support/named_cases.h"

namespace {

using namespace named_cases;
using quorsim::fault_forms;
using quorsim::FaultForm;
using quorsim::FaultKind;

// Binary mode keeps the line ends exactly as stored, and section() needs a bare newline right
// after a heading. A file that cannot be opened gives an empty string instead of a failure, so the
// tests find out through the text they then fail to find in it.
std::string text_of(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text from the line `heading` to the next heading of its level, or "".
std::string section(const std::string& markdown, const std::string& heading)
{
    // The newlines on both sides make the heading match a whole line: "## Faults" is found neither
    // inside "### Faults" nor at the start of a longer heading. A heading on the very first line
    // has no newline before it and is not found.
    const std::size_t begin = markdown.find("\n" + heading + "\n");
    if (begin == std::string::npos)
        return "";
    // Searching from begin + 1 steps over the newline before the heading itself; from begin the
    // search would match at once and the section would be empty. A "### " line does not end the
    // section, because its third character is not a space.
    const std::size_t end = markdown.find("\n## ", begin + 1);
    return markdown.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::set<std::string> table_syntaxes()
{
    std::set<std::string> syntaxes;
    for (const FaultForm& form : fault_forms)
        syntaxes.insert(form.syntax);
    return syntaxes;
}

std::string joined(const std::set<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The forms in the first column of the table of the docs' Faults section, each in backquotes.
std::set<std::string> documented_forms(const std::string& faults)
{
    std::set<std::string> forms;
    std::istringstream lines(faults);
    for (std::string line; std::getline(lines, line);) {
        // Table rows whose first cell does not start with a backquote, such as the column titles
        // and the dashes below them, are passed over.
        if (line.rfind("| `", 0) != 0)
            continue;
        // Cuts out the first cell, so that backquoted words in later columns are not taken for
        // forms. In "| `a` | b |" the second bar is at 6, so five characters from 1 are kept: "
        // `a` ".
        const std::string first = line.substr(1, line.find('|', 1) - 1);
        // One cell may hold several forms. Each search resumes after the closing backquote, or
        // that one would be taken as the next opening; the backquotes in a cell must therefore
        // come in pairs.
        for (std::size_t open = first.find('`'); open != std::string::npos;) {
            const std::size_t close = first.find('`', open + 1);
            forms.insert(first.substr(open + 1, close - open - 1));
            open = first.find('`', close + 1);
        }
    }
    return forms;
}

TEST(FaultForms, TheDocsListEachFormOfTheTableAndNoOther)
{
    const std::string faults = section(text_of(SIMULATOR_DOC), "## Faults");
    ASSERT_FALSE(faults.empty()) << "no Faults section in " << SIMULATOR_DOC;
    const std::set<std::string> documented = documented_forms(faults);
    std::set<std::string> missing;
    std::set<std::string> unknown;
    // The two sets are compared in both directions, so that a failure names the forms at fault and
    // the side that lacks them.
    for (const std::string& syntax : table_syntaxes())
        if (documented.count(syntax) == 0)
            missing.insert(syntax);
    for (const std::string& form : documented)
        if (table_syntaxes().count(form) == 0)
            unknown.insert(form);
    EXPECT_TRUE(missing.empty()) << "the docs lack " << joined(missing);
    EXPECT_TRUE(unknown.empty()) << "the docs name forms the simulator lacks: " << joined(unknown);
}

// The forms that quorsim.h lists under quorsim_apply_faults, each with its meaning: a line of its
// own indented by four, its meaning after it, continued on lines indented further.
std::map<std::string, std::string> header_forms(const std::string& header)
{
    // Two phrases of the header bound the list. If either is reworded the map comes back empty,
    // which the calling test reports as a failure of its own.
    const std::size_t begin = header.find("Arms the faults of a settings line");
    const std::size_t end = header.find("X(int, quorsim_apply_faults", begin);
    std::map<std::string, std::string> forms;
    if (begin == std::string::npos || end == std::string::npos)
        return forms;
    std::istringstream lines(header.substr(begin, end - begin));
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find("/* ");
        const std::size_t close = line.rfind(" */");
        if (open == std::string::npos || close == std::string::npos || close < open + 3)
            continue;
        const std::string comment = line.substr(open + 3, close - open - 3);
        const std::size_t text = comment.find_first_not_of(' ');
        if (text == 4) {
            const std::size_t gap = comment.find(' ', text);
            last = comment.substr(text, gap - text);
            forms[last] = comment.substr(comment.find_first_not_of(' ', gap));
        } else if (text != std::string::npos && text > 4 && !last.empty()) {
            // Continued lines are joined with one space, so the meaning in the simulator's table
            // must read as a single line with single spaces at the joins.
            forms[last] += " " + comment.substr(text);
        } else {
            // Text indented less, or an empty comment, ends the current form, so that deeper text
            // after it is not added to that form's meaning.
            last.clear();
        }
    }
    return forms;
}

TEST(FaultForms, QuorsimHeaderListsEachFormOfTheTableWithItsMeaning)
{
    std::map<std::string, std::string> listed = header_forms(text_of(QUORSIM_HEADER));
    ASSERT_FALSE(listed.empty()) << "no forms under quorsim_apply_faults in " << QUORSIM_HEADER;
    for (const FaultForm& form : fault_forms) {
        SCOPED_TRACE(form.syntax);
        const auto found = listed.find(form.syntax);
        if (found == listed.end()) {
            ADD_FAILURE() << "quorsim.h lacks it";
            continue;
        }
        EXPECT_EQ(found->second, form.meaning);
        // Matched forms are taken out, so what is left after the loop is what the header lists and
        // the table does not have.
        listed.erase(found);
    }
    for (const auto& unknown : listed)
        ADD_FAILURE() << "quorsim.h names a form the simulator lacks: " << unknown.first;
}

// A fault on one entry point's calls is spelt with that entry point's name.
TEST(FaultForms, CallFaultsNameTheirEntryPoint)
{
    for (const FaultForm& form : fault_forms) {
        if (form.kind != FaultKind::answer && form.kind != FaultKind::store_and_answer)
            continue;
        // These bounds are asserted before the entry point is used as an index into
        // quorsim_entry_names.
        ASSERT_GE(form.entry, QUORSIM_OPEN);
        ASSERT_LE(form.entry, QUORSIM_CLOSE);
        EXPECT_EQ(
            std::string(form.syntax).rfind(std::string(quorsim_entry_names[form.entry]) + "@", 0),
            0u)
            << form.syntax;
    }
}

// The figures the docs give for the simulator's XRAM are the headers' own.
TEST(FaultForms, TheDocsGiveTheFiguresOfTheHeaders)
{
    // Whole phrases are searched for, so a line break or a rewording within one in the docs fails
    // the test just as a changed constant does.
    const std::string docs = text_of(SIMULATOR_DOC);
    for (const std::string& figure :
         {std::to_string(QUORSIM_XRAM_SIZE) + " bytes in memory",
          "with " + std::to_string(QUORSIM_XRAM_SIZE) + " zero bytes",
          "shorter than the store's end (" + std::to_string(sramapp::store_end) + " bytes)",
          "keeps the last " + std::to_string(QUORSIM_LOG_CAPACITY) + " calls"})
        EXPECT_NE(docs.find(figure), std::string::npos) << "docs/simulator.md lacks: " << figure;
}

// Items of a settings line, alone: whether quorsim_apply_faults takes it. N counts calls from 1
// (or answers, or bytes, from 0), R is any 32-bit integer, 0 included, as quorsim_fail_at takes
// it.
struct ItemCase : NamedCase {
    const char* item;
    bool taken;
};

// Most rows stand in pairs on either side of a limit. Call numbers run from 1 to 4294967295, while
// a busy count stops one lower, at 4294967294; results span -2147483648 to 2147483647; "+store" is
// taken for write but not for read.
const ItemCase item_cases[] = {
    {{"BusyNone"}, "busy=0", true},
    {{"BusyMost"}, "busy=4294967294", true},
    {{"BusyForGoodByCount"}, "busy=4294967295", false},
    {{"BusyAlways"}, "busy=always", true},
    {{"BusyEmpty"}, "busy=", false},
    {{"OpenFirst"}, "open@1=-7", true},
    {{"OpenZeroth"}, "open@0=-7", false},
    {{"OpenLast"}, "open@4294967295=1", true},
    {{"OpenPastTheLast"}, "open@4294967296=1", false},
    {{"ReadZeroResult"}, "read@1=0", true},
    {{"ReadMinusZero"}, "read@1=-0", true},
    {{"ReadThatStores"}, "read@1=5+store", false},
    {{"WriteLeastResult"}, "write@1=-2147483648", true},
    {{"WriteResultTooLow"}, "write@1=-2147483649", false},
    {{"WriteResultTooHigh"}, "write@1=2147483648", false},
    {{"WriteSignAlone"}, "write@1=-", false},
    {{"WritePlusSign"}, "write@1=+5", false},
    {{"WriteStoresZero"}, "write@2=0+store", true},
    {{"WriteStoreMisspelt"}, "write@2=5+stor", false},
    {{"WriteStoreAlone"}, "write@2=+store", false},
    {{"CloseNoResult"}, "close@1=", false},
    {{"CloseTwoSigns"}, "close@1=--5", false},
    {{"DiskFullFirst"}, "disk-full@1", true},
    {{"DiskFullZeroth"}, "disk-full@0", false},
    {{"DiskFullWithResult"}, "disk-full@1=5", false},
    {{"PowerCutNow"}, "power-cut=0", true},
    {{"PowerCutHuge"}, "power-cut=18446744073709551615", true},
    {{"PowerCutPastHuge"}, "power-cut=18446744073709551616", false},
    {{"UnknownEntry"}, "erase@1=5", false},
    {{"TrailingText"}, "busy=3x", false},
};

class SettingItems : public ::testing::TestWithParam<ItemCase> {
protected:
    // A taken item leaves its fault armed in simulator state that the whole process shares, so it
    // is cleared before the next case runs.
    void TearDown() override { quorsim_reset(); }
};

TEST_P(SettingItems, AreTakenOrRefusedWhole)
{
    const ItemCase& c = GetParam();
    EXPECT_EQ(quorsim_apply_faults(c.item), c.taken ? 0 : -1) << quorsim_last_error();
    if (!c.taken) {
        // Only the start of the message is fixed: it must quote the whole item, as in "bad fault
        // setting 'busy=3x': expected ", and what follows may vary with the form.
        const std::string start = std::string("bad fault setting '") + c.item + "': expected ";
        EXPECT_EQ(std::string(quorsim_last_error()).rfind(start, 0), 0u) << quorsim_last_error();
    }
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores,
// which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Items, SettingItems, ::testing::ValuesIn(item_cases), case_name);

}  // namespace
