#pragma once
// Start at logon: the agent's own entry in the user's session start-up.
//
// Windows: the value "krna5rwsync" of the user's Run key,
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, holding the
// quoted program path and its switches.
// Linux: the XDG autostart entry krna5rwsync.desktop in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart), whose Exec line holds the same.
//
// Both are per user and need no administrator rights; removing the entry leaves any
// system-wide one (a package's /etc/xdg/autostart file) alone.
#include <QString>
#include <QStringList>

namespace krna {

// Makes (or replaces) the entry so that the user's next logon starts program with
// arguments. where receives the entry's location for the message. False when the
// entry could not be written.
bool InstallAutostart(const QString& program, const QStringList& arguments, QString* where);

// Removes the entry; true when there is none afterwards (also when there was none).
bool RemoveAutostart(QString* where);

// The command the entry starts, as stored (Windows: the Run value; Linux: the Exec
// line's value); empty when there is no entry.
QString AutostartCommand();

// One argument quoted for the entry's command line: as the Windows command line reads
// it, or as a desktop entry's Exec key does.
QString QuoteAutostartArgument(const QString& argument);

}  // namespace krna
