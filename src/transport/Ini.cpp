// The INI component: private-profile files of "[SECTION]" lines followed by
// "key=value" lines, written with CRLF line ends in UTF-8 without a byte-order mark, and
// read line by line as UTF-8 or, where a line is not, as the platform's code page
// (shared/IniText.h), the way the platform's own writer writes them.
// Section and key names compare without regard to case, as in the platform's
// private-profile files; a key keeps its place when it is written again, a new key
// goes to the end of its section.
#include <QStringList>
#include <cerrno>
#include <optional>

#include "shared/Files.h"
#include "shared/IniText.h"
#include "transport/SyncFileHeader.h"

namespace krna::Ini {

namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024;

// The lines of a file's content. A line ends at LF or CR LF; the one CR before an LF is
// not part of the line. Each line is decoded on its own (DecodeIniLine: UTF-8 where it
// is valid, else the platform's code page), so that a line another writer wrote in its
// code page costs nothing of the others.
QStringList LinesOf(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(DecodeIniLine(line));
        start = end + 1;
    }
    return lines;
}

// The lines of a file (LinesOf); none when it is missing or cannot be read.
QStringList ReadLines(const QString& path, bool* damaged = nullptr, bool* unreadable = nullptr)
{
    if (damaged)
        *damaged = false;
    if (unreadable)
        *unreadable = false;
    // A header is a dozen short lines; anything far larger is not one.
    std::optional<QByteArray> content = Files::ReadWholeFile(path, kMaxFileBytes);
    if (!content) {
        if (damaged && errno == EFBIG)
            *damaged = true;
        // There, but not read: not the same as an empty file. "Not found" from a file
        // that is there all the same (it failed on opening or reading) is a failure too.
        if (unreadable && (errno != ENOENT || Files::FileExists(path)))
            *unreadable = true;
        return {};
    }
    return LinesOf(std::move(*content));
}

// A value is one line of text: a NUL or a CR left inside it (a CR not followed by
// the line's LF) means the line was cut or joined, so the value cannot be trusted.
bool IsCleanValue(QStringView value)
{
    return !value.contains(QChar(u'\0')) && !value.contains(QLatin1Char('\r'));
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
           !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('[')) && !name.contains(QLatin1Char(']'));
}

}  // namespace

bool WriteValue(const QString& section, const QString& key, const QString& value, const QString& path)
{
    return WriteValues(section, {{key, value}}, path);
}

namespace {

void SetLine(QStringList& lines, const QString& section, const QString& key, const QString& value)
{
    const QString newLine = key.trimmed() + QLatin1Char('=') + OneLine(value);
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
        while (end < lines.size() && !SectionName(lines[end])) ++end;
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
}

}  // namespace

bool WriteValues(const QString& section, const QVector<QPair<QString, QString>>& values, const QString& path)
{
    if (path.isEmpty() || !ValidName(section))
        return false;
    for (const auto& [key, value] : values) {
        if (!ValidName(key))
            return false;
    }
    // A file that is there but cannot be read is not rewritten from nothing: the keys
    // already in it would be lost.
    bool unreadable = false;
    QStringList lines = ReadLines(path, nullptr, &unreadable);
    if (unreadable)
        return false;
    for (const auto& [key, value] : values) SetLine(lines, section, key, value);
    return Files::WriteTextFile(path, lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")) == 1;
}

Contents ReadContents(const QString& path)
{
    Contents contents;
    std::optional<QByteArray> content = Files::ReadWholeFile(path, kMaxFileBytes);
    if (!content) {
        contents.error = errno;
        contents.damaged = contents.error == EFBIG;
        return contents;
    }
    contents.read = true;
    contents.lines = LinesOf(std::move(*content));
    return contents;
}

ReadResult ValueIn(const Contents& contents, const QString& section, const QString& key)
{
    bool inSection = false;
    for (const QString& line : contents.lines) {
        if (const auto name = SectionName(line)) {
            inSection = SameName(*name, section.trimmed());
            continue;
        }
        if (!inSection || !SameName(KeyOf(line), key.trimmed()))
            continue;
        const QString trimmed = line.trimmed();
        const QString value = trimmed.mid(trimmed.indexOf(QLatin1Char('=')) + 1).trimmed();
        if (contents.damaged || !IsCleanValue(line))
            return {ValueState::Invalid, value};
        return {ValueState::Valid, value};
    }
    return {contents.damaged ? ValueState::Invalid : ValueState::Absent, QString()};
}

ReadResult ReadValueChecked(const QString& section, const QString& key, const QString& path)
{
    return ValueIn(ReadContents(path), section, key);
}

QString ReadValue(const QString& section, const QString& key, const QString& defaultText, const QString& path)
{
    const ReadResult result = ReadValueChecked(section, key, path);
    return result.state == ValueState::Valid ? result.text : defaultText;
}

}  // namespace krna::Ini
