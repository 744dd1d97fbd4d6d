// SYNC-folder names: the input is a file name found in the SYNC folder (a sync file or
// a heartbeat file). The name is parsed as discovery parses it, and the file is listed
// among the sync files or heartbeat files exactly when its name says so.
#include "FuzzSupport.h"
#include "shared/DateTime.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"

using namespace krna;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzComputer& computer = fuzz::FuzzComputer::Get();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QString::fromUtf8(bytes);
    // The parse of a sync file name: recipient~token~stamp.zip.
    const QStringList parts = Files::BaseName(name).split(QLatin1Char('~'));
    if (parts.size() == 3) {
        const QString recipient = NormalizeUniqueID(parts[0]);
        FuzzCheck(!recipient.contains(u'{') && !recipient.contains(u'}'), "a recipient has no braces");
        const QDateTime stamp = ParseSyncStamp(parts[2], NoDate());
        FuzzCheck(stamp.isValid(), "a stamp is a date or the default");
    }
    // A name the file system can hold goes into a real SYNC folder.
    if (bytes.isEmpty() || bytes.size() > 200 || bytes.contains('/') || bytes.contains('\0') || bytes == "." ||
        bytes == ".." || QFile::encodeName(name) != bytes)
        return 0;
    const QString folder = computer.Scratch() + QStringLiteral("/SYNC");
    QDir().mkpath(folder);
    if (!fuzz::WriteFile(folder + QLatin1Char('/') + name, data, 0))
        return 0;
    for (const QString& extension : {QStringLiteral(".zip"), QStringLiteral(".rhb")}) {
        const QStringList found = Paths().FindFiles(folder, QStringLiteral("*") + extension, false);
        const bool listed = found.size() == 1 && found.first() == folder + QLatin1Char('/') + name;
        FuzzCheck(found.size() == 1, "a listing holds one entry (the file or the empty one)");
        FuzzCheck(listed == name.endsWith(extension, Qt::CaseInsensitive), "listed exactly when the name says so");
    }
    return 0;
}
