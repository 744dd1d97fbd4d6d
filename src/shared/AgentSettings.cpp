/*
 * Keeps one constant table of settings and turns an enum value into the key, name and default that
 * a call to SettingsStore needs. The enum value is the index into the table, and checks at build
 * time hold the two in step. Reads and writes take the same path: SettingEntry finds the row,
 * KeyOf picks the key, and the store does the rest under the current user. Nothing is cached here,
 * so each read asks the store again.
 */
#include "shared/AgentSettings.h"

#include "shared/SettingsStore.h"

#include <array>

namespace krna {
namespace {

using enum AgentSetting;
constexpr SettingPlace kAgent = SettingPlace::Agent;
constexpr SettingPlace kProfile = SettingPlace::Profile;
constexpr SettingType kNumber = SettingType::Number;
constexpr SettingType kText = SettingType::Text;

// The names are the ones the store has always kept the values by: other versions of the
// agent and the business application read the same values.
constexpr std::array<AgentSettingEntry, 25> kTable{{
    {SyncFrequency, "SyncFrequency", kAgent, kNumber, 5},
    {DebugSyncAgent, "DebugSyncAgent", kAgent, kNumber, 0},
    {DebugSyncAgentStartDate, "DebugSyncAgentStartDate", kAgent, kText, 0},
    {KeepSyncFiles, "KeepSyncFiles", kAgent, kNumber, 0},
    {EnableHeartbeat, "EnableHeartbeat", kAgent, kNumber, 1},
    {BackupOrderData, "BackupOrderData", kAgent, kNumber, 1},
    {ManageDeleting, "ManageDeleting", kAgent, kNumber, 1},
    {SyncHeartbeat, "SyncHeartbeat", kAgent, kNumber, 0},
    {SyncHeartbeatFile, "SyncHeartbeatFile", kAgent, kText, 0},
    {SyncHeartbeatSentOn, "SyncHeartbeatSentOn", kAgent, kText, 0},
    {StopSync, "StopSync", kAgent, kNumber, 0},
    {NextSync, "NextSync", kAgent, kText, 0},
    {LastSync, "LastSync", kAgent, kText, 0},
    {DVLPMainProfile, "DVLPMainProfile", kAgent, kText, 0},
    {DVLPMainPSD, "DVLPMainPSD", kAgent, kText, 0},
    {DVLPRoamingProfile, "DVLPRoamingProfile", kAgent, kText, 0},
    {DVLPRoamingPSD, "DVLPRoamingPSD", kAgent, kText, 0},
    {StraySyncFileHours, "StraySyncFileHours", kAgent, kNumber, 24},
    {SyncStallHours, "SyncStallHours", kAgent, kNumber, 24},
    {NextSyncUTC, "NextSyncUTC", kAgent, kText, 0},
    {ClockSkewMinutes, "ClockSkewMinutes", kAgent, kNumber, 10},
    {SilenceHours, "SilenceHours", kAgent, kNumber, 24},
    {MetricsFile, "MetricsFile", kAgent, kText, 0},
    {RoamingWorkstation, "RoamingWorkstation", kProfile, kNumber, 0},
    {CompaniesFolder, "UFL:Companies", kProfile, kText, 0},
}};

// The table is indexed by the enum: a row out of place fails the build.
constexpr bool InEnumOrder()
{
    // Compares each row's enum value with its position. Two swapped rows would otherwise make a
    // setting read and write under the other's name.
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (static_cast<std::size_t>(kTable[i].setting) != i)
            return false;
    return true;
}
static_assert(InEnumOrder(), "the settings table is in the order of AgentSetting");
// CompaniesFolder is the last enum value, 24, so the table needs 25 rows. A value added before it
// without a row fails here; one added after it must take its place in this line.
static_assert(kTable.size() == static_cast<std::size_t>(CompaniesFolder) + 1, "every AgentSetting has a row");

// Agent settings live under one key whatever profile is given. Profile settings use the caller's
// key, or the default profile's when it is empty.
QString KeyOf(const AgentSettingEntry& entry, const QString& profileKey)
{
    if (entry.place == SettingPlace::Agent)
        return kAgentKey;
    return profileKey.isEmpty() ? kDefaultProfileKey : profileKey;
}

}  // namespace

// The span points at the constant table, so it stays valid for the whole run.
std::span<const AgentSettingEntry> AgentSettingTable()
{
    return kTable;
}

const AgentSettingEntry& SettingEntry(AgentSetting setting)
{
    // A plain index without a range check: the argument must be one of the named enum values.
    return kTable[static_cast<std::size_t>(setting)];
}

QString SettingName(AgentSetting setting)
{
    return QString::fromLatin1(SettingEntry(setting).name);
}

// For a text setting this gives the 0 that fills the column, which has no meaning there.
qint32 SettingDefault(AgentSetting setting)
{
    return SettingEntry(setting).defaultNumber;
}

// Goes through the rows in order, ignoring case, so syncfrequency finds SyncFrequency. Use it for
// names that come from outside; code that knows its setting uses the enum.
std::optional<AgentSetting> FindSetting(const QString& name)
{
    for (const AgentSettingEntry& entry : kTable)
        if (name.compare(QString::fromLatin1(entry.name), Qt::CaseInsensitive) == 0)
            return entry.setting;
    return std::nullopt;
}

// The table's default goes along to the store, so callers need no fallback of their own.
qint32 ReadSetting(AgentSetting setting, const QString& profileKey)
{
    const AgentSettingEntry& entry = SettingEntry(setting);
    return SettingsStore::ReadNumber(SettingsRoot::CurrentUser, KeyOf(entry, profileKey),
                                     QString::fromLatin1(entry.name), entry.defaultNumber);
}

QString ReadSettingText(AgentSetting setting, const QString& profileKey)
{
    const AgentSettingEntry& entry = SettingEntry(setting);
    return SettingsStore::ReadText(SettingsRoot::CurrentUser, KeyOf(entry, profileKey),
                                   QString::fromLatin1(entry.name));
}

// The row's type is not consulted here or in the other three accessors; the caller picks the
// number or the text function to suit the setting.
bool WriteSetting(AgentSetting setting, qint32 number, const QString& profileKey)
{
    const AgentSettingEntry& entry = SettingEntry(setting);
    return SettingsStore::WriteNumber(SettingsRoot::CurrentUser, KeyOf(entry, profileKey),
                                      QString::fromLatin1(entry.name), number);
}

bool WriteSettingText(AgentSetting setting, const QString& text, const QString& profileKey)
{
    const AgentSettingEntry& entry = SettingEntry(setting);
    return SettingsStore::WriteText(SettingsRoot::CurrentUser, KeyOf(entry, profileKey),
                                    QString::fromLatin1(entry.name), text);
}

}  // namespace krna
