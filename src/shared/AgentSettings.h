#pragma once
// Every setting the agent and the company tool read or write in the settings store, in
// one table: the name the store keeps it by, where it lives (the agent's key or a
// profile's key), whether it is a number or a text, and its default. Readers name a
// setting by its enum value and never spell its name or default again, so the window,
// the sync steps and `krna5admin settings` cannot drift apart.
//
// A read that fails, or finds no value, gives the table's default (texts: empty); a
// number read of a value that is not a 32-bit decimal number gives the default too (see
// SettingsStore.h). A write that fails is skipped.
#include <QString>

#include <optional>
#include <span>

namespace krna {

enum class AgentSetting {
    // Under the agent key (kAgentKey).
    SyncFrequency,            // minutes between passes, 1 to 60
    DebugSyncAgent,           // 1: write the debug log
    DebugSyncAgentStartDate,  // when the debug log was switched on (it goes off seven days later)
    KeepSyncFiles,            // 1: keep a copy of every sync file sent
    EnableHeartbeat,          // 1: drop and check heartbeat files
    BackupOrderData,          // 1: back up orders that travel
    ManageDeleting,           // 1: processed sync files go to Sync Local/Deleted first
    SyncHeartbeat,            // outcome of the heartbeat check: 0 pending, 1 OK, 2 no response
    SyncHeartbeatFile,        // the name of the heartbeat file sent and not yet seen gone; empty: none
    SyncHeartbeatSentOn,      // when it was sent (UTC, ISO 8601)
    StopSync,                 // not 0: every agent of the user stops
    NextSync,                 // the date of the next pass
    LastSync,                 // the date of the last pass
    DVLPMainProfile,          // the developer pass's main company: profile
    DVLPMainPSD,              //   and pointer file
    DVLPRoamingProfile,       // the developer pass's roaming company: profile
    DVLPRoamingPSD,           //   and pointer file
    StraySyncFileHours,       // hours before a file for nobody known is quarantined or retired
    SyncStallHours,           // hours a missing sequence may hold later ones before an event; 0: never
    NextSyncUTC,              // the same moment as NextSync, as UTC text (ISO 8601 with Z)
    ClockSkewMinutes,         // minutes this clock may differ from the SYNC folder's unreported; 0: no check
    SilenceHours,             // hours without a word from the other side before it is reported; 0: never
    MetricsFile,              // main system: the Prometheus text file written after each pass; empty: none
    // Under a profile's key ("Settings (<profile>)").
    RoamingWorkstation,  // 1: this profile is a roaming workstation's
    CompaniesFolder,     // the folder of the company pointer files
};

enum class SettingPlace { Agent, Profile };
enum class SettingType { Number, Text };

struct AgentSettingEntry {
    AgentSetting setting;
    const char* name;  // the value name in the store
    SettingPlace place;
    SettingType type;
    qint32 defaultNumber;  // numbers only; a text's default is empty
};

// The whole table, in the order of the enum.
std::span<const AgentSettingEntry> AgentSettingTable();
const AgentSettingEntry& SettingEntry(AgentSetting setting);
QString SettingName(AgentSetting setting);
qint32 SettingDefault(AgentSetting setting);
// The setting of this value name (case ignored, as the store compares names); empty
// when the table has none.
std::optional<AgentSetting> FindSetting(const QString& name);

// Reads and writes. profileKey names the profile's key for profile settings (empty: the
// default profile, kDefaultProfileKey); agent settings ignore it.
qint32 ReadSetting(AgentSetting setting, const QString& profileKey = {});
QString ReadSettingText(AgentSetting setting, const QString& profileKey = {});
// A write returns true once the value is stored, false when the store refused it.
bool WriteSetting(AgentSetting setting, qint32 number, const QString& profileKey = {});
bool WriteSettingText(AgentSetting setting, const QString& text, const QString& profileKey = {});

}  // namespace krna
