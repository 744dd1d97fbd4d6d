// The command-line reader and the start-up values it feeds.
#include <gtest/gtest.h>

#include "agent/CommandLine.h"
#include "agent/Startup.h"
#include "platform/AgentState.h"
#include "shared/SettingsStore.h"
#include "support/TestComputer.h"

namespace krna {
namespace {

// Presence and value are kept apart because a switch can be given without a value: a lone
// /Companies is present, yet its value is empty.
struct ReaderRow {
    const char* name;
    QStringList arguments;
    bool allowMany;
    bool profileGiven;
    // Compared when profileGiven is true; otherwise the test expects the default it passed in.
    QString profile;
    bool companiesGiven;
    QString companies;
    // The tokens left over, in the order they were given.
    QStringList unknown;
};

void PrintTo(const ReaderRow& row, std::ostream* os)
{
    *os << row.name;
}

class CommandLineTable : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(CommandLineTable, ReadsSwitchesAndValues)
{
    const ReaderRow& row = GetParam();
    // The list from AgentSwitches() tells the reader which names it knows and which of them take a
    // value. Without it, /Companies /srv/companies could not be told from /AllowMany /srv/x, where
    // the path is left over.
    CommandLine reader(AgentSwitches());
    reader.Parse(row.arguments);
    EXPECT_EQ(reader.SwitchPresent(QStringLiteral("AllowMany")), row.allowMany);
    EXPECT_EQ(reader.SwitchPresent(QStringLiteral("Profile")), row.profileGiven);
    EXPECT_EQ(reader.SwitchValue(QStringLiteral("Profile"), QStringLiteral("<none>")),
              row.profileGiven ? row.profile : QStringLiteral("<none>"));
    EXPECT_EQ(reader.SwitchPresent(QStringLiteral("Companies")), row.companiesGiven);
    // Without a default, an absent switch and an empty value look alike; the presence check above
    // separates them.
    EXPECT_EQ(reader.SwitchValue(QStringLiteral("Companies")), row.companies);
    EXPECT_EQ(reader.UnknownTokens(), row.unknown);
}

// After the name and the arguments, each row gives allowMany, profile given and its value,
// companies given and its value, then the unknown tokens. In EmptyInlineValue the colon already
// supplies a value, an empty one, so Office is not taken and ends up unknown. In LastOneCounts the
// slash and dash forms name the same switch, so B replaces A.
const ReaderRow kRows[] = {
    {"Nothing", {}, false, false, {}, false, {}, {}},
    {"SlashSpaceValue",
     {QStringLiteral("/Companies"), QStringLiteral("/srv/companies")},
     false,
     false,
     {},
     true,
     QStringLiteral("/srv/companies"),
     {}},
    {"SlashColonValue",
     {QStringLiteral("/Companies:/srv/companies")},
     false,
     false,
     {},
     true,
     QStringLiteral("/srv/companies"),
     {}},
    {"SlashEqualsValue", {QStringLiteral("/Profile=Office")}, false, true, QStringLiteral("Office"), false, {}, {}},
    {"DashDashSpaceValue",
     {QStringLiteral("--profile"), QStringLiteral("Office")},
     false,
     true,
     QStringLiteral("Office"),
     false,
     {},
     {}},
    {"DashDashEqualsValue",
     {QStringLiteral("--companies=/srv/c d")},
     false,
     false,
     {},
     true,
     QStringLiteral("/srv/c d"),
     {}},
    {"NamesIgnoreCase",
     {QStringLiteral("/ALLOWMANY"), QStringLiteral("--PrOfIlE=x"), QStringLiteral("/companies"), QStringLiteral("C")},
     true,
     true,
     QStringLiteral("x"),
     true,
     QStringLiteral("C"),
     {}},
    // The first ':' or '=' ends the name; the rest is the value, separators included.
    {"ValueKeepsLaterSeparators",
     {QStringLiteral("/Companies:C:\\Data=1")},
     false,
     false,
     {},
     true,
     QStringLiteral("C:\\Data=1"),
     {}},
    // A switch without a value never takes the next token.
    {"FlagDoesNotTakeValue",
     {QStringLiteral("/AllowMany"), QStringLiteral("/srv/x")},
     true,
     false,
     {},
     false,
     {},
     {QStringLiteral("/srv/x")}},
    // A known switch after a value switch is a switch, not its value.
    {"ValueSwitchBeforeSwitch",
     {QStringLiteral("/Profile"), QStringLiteral("/AllowMany")},
     true,
     true,
     {},
     false,
     {},
     {}},
    {"ValueSwitchAtEnd", {QStringLiteral("/Companies")}, false, false, {}, true, {}, {}},
    {"EmptyInlineValue",
     {QStringLiteral("/Profile:"), QStringLiteral("Office")},
     false,
     true,
     {},
     false,
     {},
     {QStringLiteral("Office")}},
    {"LastOneCounts",
     {QStringLiteral("/Profile"), QStringLiteral("A"), QStringLiteral("--profile=B")},
     false,
     true,
     QStringLiteral("B"),
     false,
     {},
     {}},
    {"UnknownKept",
     {QStringLiteral("/Frobnicate"), QStringLiteral("-x"), QStringLiteral("/Profile"), QStringLiteral("P")},
     false,
     true,
     QStringLiteral("P"),
     false,
     {},
     {QStringLiteral("/Frobnicate"), QStringLiteral("-x")}},
    // A path that starts like a switch name is still a value.
    {"PathLikeSwitch",
     {QStringLiteral("--companies"), QStringLiteral("/profile/companies")},
     false,
     false,
     {},
     true,
     QStringLiteral("/profile/companies"),
     {}},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, CommandLineTable, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(StartupOptions, ReadsModes)
{
    // Mixes both prefixes with upper and lower case, as every mode has to be found in either form.
    const StartupOptions o =
        ReadStartupOptions({QStringLiteral("--once"), QStringLiteral("/DVLP"), QStringLiteral("--Headless"),
                            QStringLiteral("--help"), QStringLiteral("/VERSION")});
    EXPECT_TRUE(o.once);
    EXPECT_TRUE(o.developer);
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
    // A switch that was not given stays off even when others are.
    EXPECT_FALSE(o.allowMany);
}

// "/?" and "-?" ask for the help as "--help" does; alone they are no switch value.
TEST(StartupOptions, QuestionMarkAsksForTheHelp)
{
    for (const char* form : {"/?", "-?", "--help", "/help"}) {
        SCOPED_TRACE(form);
        const StartupOptions o = ReadStartupOptions({QString::fromLatin1(form)});
        EXPECT_TRUE(o.help);
        // The question mark forms must count as known switches, not merely turn the help on while
        // also being reported as bad.
        EXPECT_TRUE(o.badSwitch.isEmpty());
    }
    // The value holds a colon and a backslash and has to arrive whole, because the name was ended
    // by the space before it.
    const StartupOptions given = ReadStartupOptions({QStringLiteral("/Companies"), QStringLiteral("C:\\Data")});
    EXPECT_FALSE(given.help);
    EXPECT_EQ(given.companies, QStringLiteral("C:\\Data"));
}

// ApplyStartupOptions() writes into the state behind Agent(), which outlives a single test. It is
// reset on both sides so that a folder or profile from one test is not taken for the result of the
// next.
class StartupValues : public ::testing::Test {
protected:
    void SetUp() override { ResetAgentStateForTesting(); }
    void TearDown() override { ResetAgentStateForTesting(); }
    test::TestComputer computer;
};

TEST_F(StartupValues, CompaniesSwitchWinsOverTheDefaultProfile)
{
    // Has to be stored before the options are applied. It gives the switch a rival, so /given can
    // win only by precedence and not because nothing else was there.
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Companies"),
                             QStringLiteral("/from/settings"));
    ApplyStartupOptions(ReadStartupOptions({QStringLiteral("/Companies"), QStringLiteral("/given"),
                                            QStringLiteral("/Profile"), QStringLiteral("Office")}));
    EXPECT_EQ(Agent().CompaniesFolder, QStringLiteral("/given"));
    // The profile name is still taken from its switch, although the folder did not come from a
    // profile.
    EXPECT_EQ(Agent().ProfileName, QStringLiteral("Office"));
}

TEST_F(StartupValues, FallbackIsAlwaysTheDefaultProfile)
{
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Companies"),
                             QStringLiteral("/from/default"));
    // A second folder under the named profile's own key. If the fallback followed /Profile, the
    // result would be /from/office.
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kAgentKey + QStringLiteral("\\Settings (Office)"),
                             QStringLiteral("UFL:Companies"), QStringLiteral("/from/office"));
    // Names a profile but no folder, which is what makes the fallback apply.
    ApplyStartupOptions(ReadStartupOptions({QStringLiteral("/Profile:Office")}));
    EXPECT_EQ(Agent().CompaniesFolder, QStringLiteral("/from/default"));
}

// Relies on a settings store without the folders written by the two tests above; with one of them
// left behind, the folder would not be empty.
TEST_F(StartupValues, NothingAnywhereStaysEmpty)
{
    ApplyStartupOptions(ReadStartupOptions({}));
    EXPECT_TRUE(Agent().CompaniesFolder.isEmpty());
    EXPECT_TRUE(Agent().ProfileName.isEmpty());
}

}  // namespace
}  // namespace krna
