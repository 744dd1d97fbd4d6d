// The INI component: private-profile files of "[SECTION]" lines followed by
// "key=value" lines, written with CRLF line ends in UTF-8 without a byte-order mark.
// Section and key names compare without regard to case, as in the platform's
// private-profile files; a key keeps its place when it is written again, a new key
// goes to the end of its section.
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <optional>

#include "transport/SyncFileHeader.h"

namespace krna::Ini {

namespace {

QStringList ReadLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The section name of a "[name]" line; nothing for any other line.
std::optional<QString> SectionName(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line; empty for comments and other lines.
QString KeyOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char(';')))
        return {};
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return {};
    return trimmed.left(eq).trimmed();
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A value holds no line break, so it can never start a key or section of its own.
QString OneLine(const QString& text)
{
    QString result = text;
    result.remove(QLatin1Char('\r'));
    result.remove(QLatin1Char('\n'));
    return result;
}

bool ValidName(const QString& name)
{
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('=')) && !name.contains(QLatin1Char('\r')) &&
           !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('[')) &&
           !name.contains(QLatin1Char(']'));
}

}  // namespace

bool WriteValue(const QString& section, const QString& key, const QString& value, const QString& path)
{
    if (path.isEmpty() || !ValidName(section) || !ValidName(key))
        return false;
    const QString newLine = key.trimmed() + QLatin1Char('=') + OneLine(value);

    QStringList lines = ReadLines(path);
    qsizetype sectionLine = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i]);
        if (name && SameName(*name, section.trimmed())) {
            sectionLine = i;
            break;
        }
    }
    if (sectionLine < 0) {
        lines << QLatin1Char('[') + section.trimmed() + QLatin1Char(']') << newLine;
    } else {
        qsizetype end = sectionLine + 1;  // first line after the section
        while (end < lines.size() && !SectionName(lines[end]))
            ++end;
        qsizetype found = -1;
        qsizetype lastContent = sectionLine;
        for (qsizetype i = sectionLine + 1; i < end; ++i) {
            if (!lines[i].trimmed().isEmpty())
                lastContent = i;
            if (found < 0 && SameName(KeyOf(lines[i]), key.trimmed()))
                found = i;
        }
        if (found >= 0)
            lines[found] = newLine;
        else
            lines.insert(lastContent + 1, newLine);
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    return file.commit();
}

QString ReadValue(const QString& section, const QString& key, const QString& defaultText, const QString& path)
{
    const QStringList lines = ReadLines(path);
    bool inSection = false;
    for (const QString& line : lines) {
        if (const auto name = SectionName(line)) {
            inSection = SameName(*name, section.trimmed());
            continue;
        }
        if (!inSection || !SameName(KeyOf(line), key.trimmed()))
            continue;
        const QString trimmed = line.trimmed();
        return trimmed.mid(trimmed.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return defaultText;
}

}  // namespace krna::Ini
