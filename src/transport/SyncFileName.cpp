/*
 * Joins three cleaned parts with "~" and splits such names again; since cleaning strips "~" from
 * each part, the separators stay unambiguous.
 */
#include "transport/SyncFileName.h"

#include <QStringList>

#include "shared/Files.h"
#include "shared/Paths2.h"

namespace krna {

QString CleanNamePart(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // Dropped, not replaced: "PC~1" and "PC1" both give "PC1", and a part can end up empty.
        if (c == QLatin1Char('~') || c.unicode() < 0x20 || !Paths().CharacterIsAllowedForFileName(QString(c)))
            continue;
        result += c;
    }
    return result;
}

QString SyncFileName(const QString& recipient, const QString& token, const QString& stamp, const QString& extension)
{
    return CleanNamePart(recipient) + QLatin1Char('~') + CleanNamePart(token) + QLatin1Char('~') +
           CleanNamePart(stamp) + extension;
}

std::optional<SyncFileNameParts> ParseSyncFileName(const QString& pathOrName)
{
    const QString name = Files::FileNamePart(pathOrName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QStringList parts = base.split(QLatin1Char('~'));
    // Empty parts count, so "~~.zip" passes with three empty strings, while "A~B.zip" is refused.
    if (parts.size() != 3)
        return std::nullopt;
    // The extension keeps its dot, so SyncFileName can append it unchanged.
    return SyncFileNameParts{parts[0], parts[1], parts[2], dot < 0 ? QString() : name.mid(dot)};
}

}  // namespace krna
