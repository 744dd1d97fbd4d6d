// The XDG autostart entry of the agent (format: the freedesktop.org desktop entry and
// autostart specifications).
#include "agent/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace krna {
namespace {

QString AutostartFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME").trimmed();
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + u"/.config"_s;
    return config + u"/autostart"_s;
}

QString EntryPath() {
    return AutostartFolder() + u"/krna5rwsync.desktop"_s;
}

}  // namespace

QString QuoteAutostartArgument(const QString& argument) {
    // Exec quoting: an argument with reserved characters goes between double quotes,
    // with ", `, $ and \ escaped by a backslash; a literal % is written %%. The
    // string escape of the key's value then doubles each backslash.
    static const QString kReserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    QString escaped = argument;
    escaped.replace(u'%', u"%%"_s);
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || kReserved.contains(c);
    if (!needsQuotes)
        return escaped;
    QString quoted;
    for (const QChar c : escaped) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // The key's value is a string, whose own escape rule then doubles every backslash.
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return u'"' + quoted + u'"';
}

bool InstallAutostart(const QString& program, const QStringList& arguments, QString* where) {
    const QString path = EntryPath();
    if (where)
        *where = path;
    if (!QDir().mkpath(AutostartFolder()))
        return false;
    QStringList command{QuoteAutostartArgument(QFileInfo(program).absoluteFilePath())};
    for (const QString& argument : arguments)
        command << QuoteAutostartArgument(argument);
    const QString text = u"[Desktop Entry]\n"
                         u"Type=Application\n"
                         u"Name=KRNA Roaming Workstation Sync\n"
                         u"Comment=Keeps this computer's Vellacor Drapewise companies in step with their main system\n"
                         u"Exec="_s +
                         command.join(u' ') +
                         u"\n"
                         u"Terminal=false\n"
                         u"X-GNOME-Autostart-enabled=true\n"
                         u"X-GNOME-Autostart-Delay=10\n"_s;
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

bool RemoveAutostart(QString* where) {
    const QString path = EntryPath();
    if (where)
        *where = path;
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

QString AutostartCommand() {
    QFile file(EntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString& line : lines) {
        if (line.startsWith(u"Exec="_s))
            return line.mid(5);
    }
    return {};
}

}  // namespace krna
