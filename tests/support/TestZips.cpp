/*
 * Writes and lists zip archives by calling libzip directly, with both functions passing their path
 * through LibzipPath.
 */
#include "TestZips.h"

#include <zip.h>
#include <QDir>
#include <QFile>

namespace krna::test {

QByteArray LibzipPath(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

bool MakeZip(const QString& path, const QList<std::pair<QString, QByteArray>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(LibzipPath(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& [name, content] : entries) {
        // libzip copies nothing at this point: the data must live until zip_close.
        zip_source_t* source = zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        // A successful zip_file_add hands the source over to the archive; after a failure it still
        // belongs to this function, hence the free before the archive is discarded.
        if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // The entries are read, compressed and written only here, so this result decides whether the
    // archive was made.
    return zip_close(archive) == 0;
}

QStringList ZipEntryNames(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(LibzipPath(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    // Nothing was changed, so the archive is dropped without the writing step of zip_close.
    zip_discard(archive);
    return names;
}

}  // namespace krna::test
