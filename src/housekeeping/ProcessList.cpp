// The running-process test of the clean-up, read from /proc. A process is named by its
// command name (/proc/<pid>/comm) and by the file name of its executable
// (/proc/<pid>/exe, readable for the current user's processes). Names compare without
// regard to case; a name given with the ".exe" of the platform of origin also matches a
// process named without it, so "krna5.exe" finds a running "krna5".
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "housekeeping/Cleanup.h"

namespace krna {
namespace {

QString CutAtNul(QString text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QString CommandName(const QString& processFolder)
{
    QFile file(processFolder + QStringLiteral("/comm"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return CutAtNul(QString::fromUtf8(file.read(256))).trimmed();
}

QString ExecutableName(const QString& processFolder)
{
    QString target = QFileInfo(processFolder + QStringLiteral("/exe")).symLinkTarget();
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return CutAtNul(QFileInfo(target).fileName());
}

bool IsProcessId(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

}  // namespace

bool IsProcessRunning(const QString& name)
{
    const QString wanted = CutAtNul(name).trimmed().toLower();
    if (wanted.isEmpty())
        return false;
    const QString exe = QStringLiteral(".exe");
    const QString wantedStem = wanted.endsWith(exe) ? wanted.chopped(exe.size()) : QString();

    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        return false;
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!IsProcessId(entry))
            continue;
        const QString folder = proc.filePath(entry);
        for (const QString& candidate : {CommandName(folder), ExecutableName(folder)}) {
            const QString lower = candidate.toLower();
            if (lower.isEmpty())
                continue;
            if (lower == wanted || (!wantedStem.isEmpty() && lower == wantedStem))
                return true;
        }
    }
    return false;
}

}  // namespace krna
