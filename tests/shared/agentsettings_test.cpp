/*
 * Checks the agent settings table against a copy written out by hand, and reads and writes each
 * setting through the settings store. Each row of the copy runs through two parameterised tests:
 * one compares name, place, type and default, the other stores a value and looks for it under the
 * key its place calls for. Another test goes from the table back to the copy, so neither can gain
 * a row alone. Tests that touch the store create a TestComputer first, and their expected defaults
 * hold only while nothing is stored yet.
 */
#include "shared/AgentSettings.h"
#include "shared/SettingsStore.h"
#include "support/TestComputer.h"

#include <gtest/gtest.h>

#include <set>

using namespace krna;

namespace {

// The names and defaults other agents and the business application rely on, written out
// here by hand: a change to the table has to change this list too.
struct SettingRow {
    AgentSetting setting;
    const char* name;
    bool profile;
    bool number;
    // Compared only for number rows; in text rows the 0 just fills the column.
    qint32 defaultNumber;
};
void PrintTo(const SettingRow& row, std::ostream* os)
{
    *os << row.name;
}

const SettingRow kRows[] = {
    {AgentSetting::SyncFrequency, "SyncFrequency", false, true, 5},
    {AgentSetting::DebugSyncAgent, "DebugSyncAgent", false, true, 0},
    {AgentSetting::DebugSyncAgentStartDate, "DebugSyncAgentStartDate", false, false, 0},
    {AgentSetting::KeepSyncFiles, "KeepSyncFiles", false, true, 0},
    {AgentSetting::EnableHeartbeat, "EnableHeartbeat", false, true, 1},
    {AgentSetting::BackupOrderData, "BackupOrderData", false, true, 1},
    {AgentSetting::ManageDeleting, "ManageDeleting", false, true, 1},
    {AgentSetting::SyncHeartbeat, "SyncHeartbeat", false, true, 0},
    {AgentSetting::SyncHeartbeatFile, "SyncHeartbeatFile", false, false, 0},
    {AgentSetting::SyncHeartbeatSentOn, "SyncHeartbeatSentOn", false, false, 0},
    {AgentSetting::StopSync, "StopSync", false, true, 0},
    {AgentSetting::NextSync, "NextSync", false, false, 0},
    {AgentSetting::LastSync, "LastSync", false, false, 0},
    {AgentSetting::DVLPMainProfile, "DVLPMainProfile", false, false, 0},
    {AgentSetting::DVLPMainPSD, "DVLPMainPSD", false, false, 0},
    {AgentSetting::DVLPRoamingProfile, "DVLPRoamingProfile", false, false, 0},
    {AgentSetting::DVLPRoamingPSD, "DVLPRoamingPSD", false, false, 0},
    {AgentSetting::StraySyncFileHours, "StraySyncFileHours", false, true, 24},
    {AgentSetting::SyncStallHours, "SyncStallHours", false, true, 24},
    {AgentSetting::NextSyncUTC, "NextSyncUTC", false, false, 0},
    {AgentSetting::ClockSkewMinutes, "ClockSkewMinutes", false, true, 10},
    {AgentSetting::SilenceHours, "SilenceHours", false, true, 24},
    {AgentSetting::MetricsFile, "MetricsFile", false, false, 0},
    {AgentSetting::RoamingWorkstation, "RoamingWorkstation", true, true, 0},
    {AgentSetting::CompaniesFolder, "UFL:Companies", true, false, 0},
};

class AgentSettingRows : public ::testing::TestWithParam<SettingRow> {};

TEST_P(AgentSettingRows, NameDefaultAndPlaceAreTheStoredOnes)
{
    const SettingRow& row = GetParam();
    EXPECT_EQ(SettingName(row.setting), QString::fromLatin1(row.name));
    EXPECT_EQ(SettingEntry(row.setting).place, row.profile ? SettingPlace::Profile : SettingPlace::Agent);
    EXPECT_EQ(SettingEntry(row.setting).type, row.number ? SettingType::Number : SettingType::Text);
    if (row.number) {
        EXPECT_EQ(SettingDefault(row.setting), row.defaultNumber);
    }
    // The lookup in lower case pins that case does not matter. ASSERT stops the test on an empty
    // result, which the next line would otherwise dereference.
    ASSERT_TRUE(FindSetting(QString::fromLatin1(row.name).toLower()).has_value());
    EXPECT_EQ(*FindSetting(QString::fromLatin1(row.name).toLower()), row.setting);
}

TEST_P(AgentSettingRows, ReadsTheDefaultAndWritesUnderTheRightKey)
{
    test::TestComputer pc;
    const SettingRow& row = GetParam();
    const QString name = QString::fromLatin1(row.name);
    // The calls below name no profile, so profile rows must land under the default one.
    const QString key = row.profile ? kDefaultProfileKey : kAgentKey;
    if (row.number) {
        EXPECT_EQ(ReadSetting(row.setting), row.defaultNumber);
        // 42 is the default of no row, so a read that still fell back to the default would fail.
        WriteSetting(row.setting, 42);
        // Reading the store directly proves the key and name; ReadSetting alone would also pass if
        // reading and writing shared a wrong key. A result of -1 means nothing was found there.
        EXPECT_EQ(SettingsStore::ReadNumber(SettingsRoot::CurrentUser, key, name, -1), 42);
        EXPECT_EQ(ReadSetting(row.setting), 42);
    } else {
        EXPECT_EQ(ReadSettingText(row.setting), QString());
        WriteSettingText(row.setting, QStringLiteral("some text"));
        EXPECT_EQ(SettingsStore::ReadText(SettingsRoot::CurrentUser, key, name), QStringLiteral("some text"));
        EXPECT_EQ(ReadSettingText(row.setting), QStringLiteral("some text"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AgentSettingRows, ::testing::ValuesIn(kRows), [](const auto& row) {
    std::string name = row.param.name;
    // Test names may not hold a colon, so UFL:Companies runs as UFLCompanies.
    std::erase(name, ':');
    return name;
});

TEST(AgentSettings, EveryRowOfTheTableIsListedAbove)
{
    std::set<int> listed;
    for (const SettingRow& row : kRows) listed.insert(static_cast<int>(row.setting));
    // The equal sizes catch a listed row that the table lacks, the loop a table entry that is not
    // listed.
    EXPECT_EQ(AgentSettingTable().size(), std::size(kRows));
    for (const AgentSettingEntry& entry : AgentSettingTable())
        EXPECT_TRUE(listed.count(static_cast<int>(entry.setting))) << entry.name;
}

TEST(AgentSettings, ProfileSettingsGoUnderTheNamedProfile)
{
    test::TestComputer pc;
    const QString other = QStringLiteral("Software\\Vellacor\\Drapewise\\5.0\\Settings (Field)");
    WriteSetting(AgentSetting::RoamingWorkstation, 1, other);
    WriteSettingText(AgentSetting::CompaniesFolder, QStringLiteral("/srv/field"), other);
    EXPECT_EQ(ReadSetting(AgentSetting::RoamingWorkstation, other), 1);
    // The default profile must still give 0, and empty text below, after the writes to the other
    // one.
    EXPECT_EQ(ReadSetting(AgentSetting::RoamingWorkstation), 0);
    EXPECT_EQ(ReadSettingText(AgentSetting::CompaniesFolder, other), QStringLiteral("/srv/field"));
    EXPECT_EQ(ReadSettingText(AgentSetting::CompaniesFolder), QString());
}

TEST(AgentSettings, UnknownNameIsNotFound)
{
    // A known name with one more letter must not match, so a lookup by prefix would fail here.
    EXPECT_FALSE(FindSetting(QStringLiteral("SyncFrequencyX")).has_value());
    EXPECT_FALSE(FindSetting(QString()).has_value());
}

}  // namespace
