// The command-line reader and the start-up values it feeds.
#include <gtest/gtest.h>

#include "agent/CommandLine.h"
#include "agent/Startup.h"
#include "platform/AgentState.h"
#include "shared/SettingsStore.h"
#include "support/TestComputer.h"

using namespace Qt::StringLiterals;

namespace krna {
namespace {

struct ReaderRow {
    const char* name;
    QStringList arguments;
    bool allowMany;
    bool profileGiven;
    QString profile;
    bool companiesGiven;
    QString companies;
    QStringList unknown;
};

void PrintTo(const ReaderRow& row, std::ostream* os) { *os << row.name; }

class CommandLineTable : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(CommandLineTable, ReadsSwitchesAndValues) {
    const ReaderRow& row = GetParam();
    CommandLine reader(AgentSwitches());
    reader.Parse(row.arguments);
    EXPECT_EQ(reader.SwitchPresent(u"AllowMany"_s), row.allowMany);
    EXPECT_EQ(reader.SwitchPresent(u"Profile"_s), row.profileGiven);
    EXPECT_EQ(reader.SwitchValue(u"Profile"_s, u"<none>"_s), row.profileGiven ? row.profile : u"<none>"_s);
    EXPECT_EQ(reader.SwitchPresent(u"Companies"_s), row.companiesGiven);
    EXPECT_EQ(reader.SwitchValue(u"Companies"_s), row.companies);
    EXPECT_EQ(reader.UnknownTokens(), row.unknown);
}

const ReaderRow kRows[] = {
    {"Nothing", {}, false, false, {}, false, {}, {}},
    {"SlashSpaceValue", {u"/Companies"_s, u"/srv/companies"_s}, false, false, {}, true, u"/srv/companies"_s, {}},
    {"SlashColonValue", {u"/Companies:/srv/companies"_s}, false, false, {}, true, u"/srv/companies"_s, {}},
    {"SlashEqualsValue", {u"/Profile=Office"_s}, false, true, u"Office"_s, false, {}, {}},
    {"DashDashSpaceValue", {u"--profile"_s, u"Office"_s}, false, true, u"Office"_s, false, {}, {}},
    {"DashDashEqualsValue", {u"--companies=/srv/c d"_s}, false, false, {}, true, u"/srv/c d"_s, {}},
    {"NamesIgnoreCase", {u"/ALLOWMANY"_s, u"--PrOfIlE=x"_s, u"/companies"_s, u"C"_s}, true, true, u"x"_s,
     true, u"C"_s, {}},
    // The first ':' or '=' ends the name; the rest is the value, separators included.
    {"ValueKeepsLaterSeparators", {u"/Companies:C:\\Data=1"_s}, false, false, {}, true, u"C:\\Data=1"_s, {}},
    // A switch without a value never takes the next token.
    {"FlagDoesNotTakeValue", {u"/AllowMany"_s, u"/srv/x"_s}, true, false, {}, false, {}, {u"/srv/x"_s}},
    // A known switch after a value switch is a switch, not its value.
    {"ValueSwitchBeforeSwitch", {u"/Profile"_s, u"/AllowMany"_s}, true, true, {}, false, {}, {}},
    {"ValueSwitchAtEnd", {u"/Companies"_s}, false, false, {}, true, {}, {}},
    {"EmptyInlineValue", {u"/Profile:"_s, u"Office"_s}, false, true, {}, false, {}, {u"Office"_s}},
    {"LastOneCounts", {u"/Profile"_s, u"A"_s, u"--profile=B"_s}, false, true, u"B"_s, false, {}, {}},
    {"UnknownKept", {u"/Frobnicate"_s, u"-x"_s, u"/Profile"_s, u"P"_s}, false, true, u"P"_s, false, {},
     {u"/Frobnicate"_s, u"-x"_s}},
    // A path that starts like a switch name is still a value.
    {"PathLikeSwitch", {u"--companies"_s, u"/profile/companies"_s}, false, false, {}, true,
     u"/profile/companies"_s, {}},
};

INSTANTIATE_TEST_SUITE_P(Forms, CommandLineTable, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(StartupOptions, ReadsModes) {
    const StartupOptions o =
        ReadStartupOptions({u"--once"_s, u"/DVLP"_s, u"--Headless"_s, u"--help"_s, u"/VERSION"_s});
    EXPECT_TRUE(o.once);
    EXPECT_TRUE(o.developer);
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
    EXPECT_FALSE(o.allowMany);
}

class StartupValues : public ::testing::Test {
protected:
    void SetUp() override { ResetAgentStateForTesting(); }
    void TearDown() override { ResetAgentStateForTesting(); }
    test::TestComputer computer;
};

TEST_F(StartupValues, CompaniesSwitchWinsOverTheDefaultProfile) {
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, u"UFL:Companies"_s, u"/from/settings"_s);
    ApplyStartupOptions(ReadStartupOptions({u"/Companies"_s, u"/given"_s, u"/Profile"_s, u"Office"_s}));
    EXPECT_EQ(Agent().CompaniesFolder, u"/given"_s);
    EXPECT_EQ(Agent().ProfileName, u"Office"_s);
}

TEST_F(StartupValues, FallbackIsAlwaysTheDefaultProfile) {
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, u"UFL:Companies"_s, u"/from/default"_s);
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kAgentKey + u"\\Settings (Office)"_s, u"UFL:Companies"_s,
                             u"/from/office"_s);
    ApplyStartupOptions(ReadStartupOptions({u"/Profile:Office"_s}));
    EXPECT_EQ(Agent().CompaniesFolder, u"/from/default"_s);
}

TEST_F(StartupValues, NothingAnywhereStaysEmpty) {
    ApplyStartupOptions(ReadStartupOptions({}));
    EXPECT_TRUE(Agent().CompaniesFolder.isEmpty());
    EXPECT_TRUE(Agent().ProfileName.isEmpty());
}

}  // namespace
}  // namespace krna
