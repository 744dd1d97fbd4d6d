// krna5admin settings: the agent's own settings without its window.
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "admin/AdminTool.h"
#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"

namespace krna::Admin {

namespace {

// Reads, lists and writes a fixed choice of the agent's settings from the command line. Settings
// is the entry point: an empty name lists the whole table, a name alone prints one value, and a
// name with a value checks and stores it. The table ties a setting to a Kind, and that Kind
// decides how the value is read back, which input is accepted and how it is written. Failures go
// through Fail, which fills the error text and leaves the output untouched.
enum class Kind { Frequency, Switch, Folder, Count, File };

// One row of the table below. A setting can be reached by this command only if it has a row here.
struct Setting {
    AgentSetting setting;
    // Picks the reader in Current and the checks in Settings, so a new Kind has to be handled in
    // both places.
    Kind kind;
    const char* meaning;
};

// The settings of the agent window's Advanced tab (and the companies folder that its
// Settings tab shows). Names and defaults are the settings table's.
const Setting kSettings[] = {
    {AgentSetting::SyncFrequency, Kind::Frequency, "minutes between sync passes, 1 to 60 (the slider)"},
    {AgentSetting::DebugSyncAgent, Kind::Switch,
     "1: write the debug log (\"Enable debug log\"; off again after seven days)"},
    {AgentSetting::KeepSyncFiles, Kind::Switch,
     "1: keep a copy of every sync file sent (\"Keep backups of sync data\")"},
    {AgentSetting::EnableHeartbeat, Kind::Switch,
     "1: heartbeat files tell whether the main system's agent runs (\"Enable heartbeat\")"},
    {AgentSetting::BackupOrderData, Kind::Switch, "1: back up orders that travel (\"Keep backups of order data\")"},
    {AgentSetting::ManageDeleting, Kind::Switch,
     "1: processed sync files go to Sync Local/Deleted first (\"Manage deleting sync files\")"},
    {AgentSetting::SyncStallHours, Kind::Count,
     "hours a missing sync file may hold later ones before a stall is told (0: never)"},
    {AgentSetting::StraySyncFileHours, Kind::Count,
     "hours before a sync file for nobody known is set aside or retired"},
    {AgentSetting::SilenceHours, Kind::Count,
     "hours without a word from the other side before it is a problem (0: never)"},
    {AgentSetting::ClockSkewMinutes, Kind::Count,
     "minutes this computer's clock may differ from a SYNC folder's before it is told (0: no check)"},
    {AgentSetting::MetricsFile, Kind::File,
     "main system: the Prometheus text file written after each pass (empty: none)"},
    {AgentSetting::CompaniesFolder, Kind::Folder,
     "the companies folder of the default profile, used when the agent has no /Companies"},
};

// Two steps: the shared lookup turns the name into an AgentSetting, then the table is searched for
// it. A setting without a row here, such as DebugSyncAgentStartDate, gives null just as an unknown
// name does. The pointer leads into the static table, so nobody has to free it.
const Setting* Find(const QString& name)
{
    const std::optional<AgentSetting> found = FindSetting(name);
    if (!found)
        return nullptr;
    for (const Setting& s : kSettings)
        if (s.setting == *found)
            return &s;
    return nullptr;
}

// Folder and File hold text; the other kinds hold numbers and are turned into decimal text, so a
// switch shows as 0 or 1.
QString Current(const Setting& s)
{
    if (s.kind == Kind::Folder || s.kind == Kind::File)
        return ReadSettingText(s.setting);
    return QString::number(ReadSetting(s.setting));
}

// The result is false in every case, so a caller can report and leave in one return statement;
// error may be null.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// A write the settings store refused (the file could not be replaced, the registry
// refused the value): the value is as it was, and the command says so.
bool NotStored(QString* error, const QString& settingName)
{
    return Fail(error, QStringLiteral("%1 could not be stored in the settings; it keeps its value.").arg(settingName));
}

}  // namespace

bool Settings(const QString& name, const std::optional<QString>& value, QString* output, QString* error)
{
    QString text;
    QTextStream out(&text);
    // This comes before the lookup, so with an empty name a given value is ignored and nothing is
    // written.
    if (name.isEmpty()) {
        for (const Setting& s : kSettings)
            out << SettingName(s.setting) << '=' << Current(s) << "\t# " << s.meaning << '\n';
        out.flush();
        if (output)
            *output = text;
        return true;
    }
    // The refusal lists the names from the table, so it stays right when rows are added.
    const Setting* s = Find(name);
    if (!s) {
        QStringList names;
        for (const Setting& each : kSettings) names << SettingName(each.setting);
        return Fail(error, QStringLiteral("There is no agent setting '%1'; the settings are %2.")
                               .arg(name, names.join(QStringLiteral(", "))));
    }
    const QString settingName = SettingName(s->setting);
    // No value means read. An empty value is still a write: it clears a File or Folder and is
    // refused by the other kinds.
    if (!value) {
        out << Current(*s) << '\n';
        out.flush();
        if (output)
            *output = text;
        return true;
    }
    const QString v = value->trimmed();
    switch (s->kind) {
        case Kind::Frequency: {
            bool ok = false;
            const int minutes = v.toInt(&ok);
            // "15" passes; "0", "61" and "1.5" are refused before anything is stored.
            if (!ok || minutes < 1 || minutes > 60)
                return Fail(error,
                            QStringLiteral("%1 is a number of minutes from 1 to 60, not '%2'.").arg(settingName, v));
            if (!WriteSetting(s->setting, minutes))
                return NotStored(error, settingName);
            break;
        }
        case Kind::Switch: {
            // The text itself is compared, so "01" and "true" are refused and the toInt below can
            // only give 0 or 1.
            if (v != QLatin1String("0") && v != QLatin1String("1"))
                return Fail(error, QStringLiteral("%1 is 0 (off) or 1 (on), not '%2'.").arg(settingName, v));
            if (!WriteSetting(s->setting, v.toInt()))
                return NotStored(error, settingName);
            // As the window's check box does: the debug log switches itself off seven days
            // after this date.
            if (s->setting == AgentSetting::DebugSyncAgent &&
                !WriteSettingText(AgentSetting::DebugSyncAgentStartDate,
                                  v == QLatin1String("1") ? GeneralDateText(Clock::Now()) : QString()))
                return NotStored(error, SettingName(AgentSetting::DebugSyncAgentStartDate));
            break;
        }
        case Kind::Count: {
            bool ok = false;
            const int n = v.toInt(&ok);
            // Here 0 is a valid value, and toInt also gives 0 for text such as "abc", so only ok
            // tells the two apart.
            if (!ok || n < 0 || n > 100000)
                return Fail(error, QStringLiteral("%1 is a whole number from 0, not '%2'.").arg(settingName, v));
            WriteSetting(s->setting, n);
            break;
        }
        case Kind::File: {
            // A relative path is resolved against this command's working directory, so what is
            // stored doesn't depend on where the agent is started.
            const QString file = v.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(v).absoluteFilePath());
            // Only the parent folder must exist, because the file itself may not have been written
            // yet.
            if (!file.isEmpty() && !QFileInfo(QFileInfo(file).absolutePath()).isDir())
                return Fail(error, QStringLiteral("The folder of '%1' does not exist.").arg(file));
            WriteSettingText(s->setting, file);
            break;
        }
        case Kind::Folder: {
            // Stored as the person writes it on this system (C:\Drapewise\Companies on Windows).
            const QString folder =
                v.isEmpty() ? QString() : QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(v).absoluteFilePath()));
            // Unlike a File, the folder itself must already be there; an empty value skips the
            // check and clears the setting.
            if (!folder.isEmpty() && !QFileInfo(folder).isDir())
                return Fail(error, QStringLiteral("The folder '%1' does not exist.").arg(folder));
            if (!WriteSettingText(s->setting, folder))
                return NotStored(error, settingName);
            break;
        }
    }
    // The value is read again instead of echoing the input, so the person sees a path in its
    // stored, absolute form.
    out << settingName << '=' << Current(*s) << '\n';
    out.flush();
    if (output)
        *output = text;
    return true;
}

}  // namespace krna::Admin
