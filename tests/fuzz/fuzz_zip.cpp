// The zip reader with entry extraction: the input is a whole sync file. Whatever the
// bytes, reading its header and extracting its data.xml either succeed or fail as
// damaged (never as a failure that may pass later, on a healthy disk), leave no
// partial file, and never write past the limit given.
#include <QFileInfo>

#include "FuzzSupport.h"
#include "transport/Discovery.h"
#include "transport/ZipComponent.h"

using namespace krna;

namespace {
constexpr qint64 kLimit = 16 * 1024 * 1024;  // keeps bombs quick; the rule is the same at 4 GiB
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzComputer& computer = fuzz::FuzzComputer::Get();
    const QString scratch = computer.Scratch();
    const QString path = scratch + QStringLiteral("/MAIN~t~20261217T143005.zip");
    if (!fuzz::WriteFile(path, data, size))
        return 0;
    SyncFileEntry entry;
    entry.Path = path;
    FuzzCheck(ReadSyncFileHeader(entry) != ZipFault::Transient, "reading a header never fails as passing");

    const QString out = scratch + QStringLiteral("/out");
    QDir().mkpath(out);
    ZipComponent zip;
    if (zip.OpenArchive(path) != 1) {
        FuzzCheck(zip.LastFault() == ZipFault::Damaged, "an archive that does not open is damaged");
        return 0;
    }
    for (const QString& name : {QStringLiteral("data.xml"), QStringLiteral("id.dat")}) {
        const auto index = zip.FindEntry(name);
        if (!index)
            continue;
        const int result = zip.ExtractEntry(*index, out, kLimit);
        const QStringList left = QDir(out).entryList(QDir::Files | QDir::Hidden);
        if (result == 1) {
            FuzzCheck(left.contains(name), "an extracted entry is in the folder");
            FuzzCheck(QFileInfo(out + QLatin1Char('/') + name).size() <= kLimit, "no entry passes its limit");
        } else {
            FuzzCheck(zip.LastFault() == ZipFault::Damaged, "an entry that does not extract is damaged");
            FuzzCheck(!left.contains(QLatin1Char('.') + name + QStringLiteral(".part")), "no partial file is left");
        }
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    }
    return 0;
}
