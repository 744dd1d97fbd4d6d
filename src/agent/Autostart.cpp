// The XDG autostart entry of the agent (format: the freedesktop.org desktop entry and
// autostart specifications).
#include "agent/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace krna {
namespace {

QString AutostartFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME").trimmed();
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString EntryPath()
{
    return AutostartFolder() + QStringLiteral("/krna5rwsync.desktop");
}

}  // namespace

QString QuoteAutostartArgument(const QString& argument)
{
    // Exec quoting: an argument with reserved characters goes between double quotes,
    // with ", `, $ and \ escaped by a backslash; a literal % is written %%. The
    // string escape of the key's value then doubles each backslash.
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString escaped = argument;
    escaped.replace(u'%', QStringLiteral("%%"));
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) needsQuotes = needsQuotes || kReserved.contains(c);
    if (!needsQuotes)
        return escaped;
    QString quoted;
    for (const QChar c : escaped) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // The key's value is a string, whose own escape rule then doubles every backslash.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

bool InstallAutostart(const QString& program, const QStringList& arguments, QString* where)
{
    const QString path = EntryPath();
    if (where)
        *where = path;
    if (!QDir().mkpath(AutostartFolder()))
        return false;
    QStringList command{QuoteAutostartArgument(QFileInfo(program).absoluteFilePath())};
    for (const QString& argument : arguments) command << QuoteAutostartArgument(argument);
    const QString text =
        QStringLiteral(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=KRNA Roaming Workstation Sync\n"
            "Comment=Keeps this computer's Vellacor Drapewise companies in step with their main system\n"
            "Exec=") +
        command.join(u' ') +
        QStringLiteral(
            "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "X-GNOME-Autostart-Delay=10\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool RemoveAutostart(QString* where)
{
    const QString path = EntryPath();
    if (where)
        *where = path;
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

QString AutostartCommand()
{
    QFile file(EntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("Exec=")))
            return line.mid(5);
    }
    return {};
}

}  // namespace krna
