// The sync file header reader: the input is the id.dat of an otherwise sound sync
// file. Any header gives either a read or "damaged", never a passing failure, and the
// same outcome and fields every time.
#include <zip.h>

#include "FuzzSupport.h"
#include "transport/Discovery.h"

using namespace krna;

namespace {

bool MakeArchive(const QString& path, const uint8_t* data, size_t size)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    zip_source_t* source = zip_source_buffer(archive, data, size, 0);
    if (!source || zip_file_add(archive, "id.dat", source, ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(source);
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

// True when a key the reader takes has its line (the first of that key in the GENERAL
// section, the one the reader uses) holding a NUL or a CR that does not end the line:
// such a header must read as damaged.
bool HasUncleanKeyLine(const QByteArray& bytes)
{
    static const QList<QByteArray> kKeys = {"messagecode",    "from",          "fromcompanyversion",
                                            "fromappversion", "referencecode", "syncstate",
                                            "sequence",       "issyncreset",   "resetdate"};
    bool inGeneral = false;
    QList<QByteArray> seen;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.contains(']')) {
            inGeneral = trimmed.mid(1, trimmed.indexOf(']') - 1).trimmed().toLower() == "general";
            continue;
        }
        const qsizetype eq = trimmed.indexOf('=');
        if (!inGeneral || eq <= 0 || trimmed.startsWith(';'))
            continue;
        const QByteArray key = trimmed.left(eq).trimmed().toLower();
        if (!kKeys.contains(key) || seen.contains(key))
            continue;
        seen.append(key);
        if (line.contains('\0') || line.contains('\r'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzComputer& computer = fuzz::FuzzComputer::Get();
    const QString path = computer.Scratch() + QStringLiteral("/MAIN~t~20261217T143005.zip");
    if (!MakeArchive(path, data, size))
        return 0;
    SyncFileEntry first;
    first.Path = path;
    const ZipFault fault = ReadSyncFileHeader(first);
    FuzzCheck(fault != ZipFault::Transient, "a sound archive's header never fails as passing");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (HasUncleanKeyLine(bytes))
        FuzzCheck(fault == ZipFault::Damaged, "a value holding a NUL or a lone CR makes the header damaged");
    SyncFileEntry second;
    second.Path = path;
    FuzzCheck(ReadSyncFileHeader(second) == fault, "the same header gives the same outcome");
    FuzzCheck(first.Sequence == second.Sequence && first.SyncState == second.SyncState && first.From == second.From &&
                  first.IsSyncReset == second.IsSyncReset && first.ReferenceCode == second.ReferenceCode &&
                  first.MessageCode == second.MessageCode,
              "the same header gives the same fields");
    FuzzCheck(!first.From.contains(QChar(u'\0')) && !first.From.contains(u'\r') && !first.From.contains(u'\n'),
              "a header value is one clean line");
    return 0;
}
