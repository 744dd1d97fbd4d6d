/*
 * Maps value kinds to their one-letter element names and back, and checks whether a text can stand
 * in XML or has the layout's date-time form. The two mapping functions are inverses, so a new kind
 * needs a case in both. The checks look at characters alone: they convert nothing and keep no
 * state.
 */
#include "platform/DataXmlFormat.h"

namespace krna::DataXml {

QString ValueElementName(ValueKind kind)
{
    switch (kind) {
        case ValueKind::Null:
            return QStringLiteral("n");
        case ValueKind::Integer:
            return QStringLiteral("i");
        case ValueKind::Real:
            return QStringLiteral("r");
        case ValueKind::DateTime:
            return QStringLiteral("d");
        case ValueKind::Text:
            return QStringLiteral("s");
        case ValueKind::Text64:
            return QStringLiteral("x");
        case ValueKind::Binary:
            return QStringLiteral("b");
    }
    // Reached only by a value outside the enumerators, as the switch has no default.
    return {};
}

// Matching is case-sensitive, and *kind keeps its value when the name is refused.
bool ValueKindFromElementName(QStringView name, ValueKind* kind)
{
    if (name.size() != 1)
        return false;
    switch (name.at(0).unicode()) {
        case u'n':
            *kind = ValueKind::Null;
            return true;
        case u'i':
            *kind = ValueKind::Integer;
            return true;
        case u'r':
            *kind = ValueKind::Real;
            return true;
        case u'd':
            *kind = ValueKind::DateTime;
            return true;
        case u's':
            *kind = ValueKind::Text;
            return true;
        case u'x':
            *kind = ValueKind::Text64;
            return true;
        case u'b':
            *kind = ValueKind::Binary;
            return true;
        default:
            return false;
    }
}

// Works on UTF-16 units. Control characters below 0x20 other than tab, LF and CR are refused, as
// are U+FFFE and U+FFFF; an empty text passes.
bool IsXmlText(const QString& text)
{
    const qsizetype size = text.size();
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c >= 0x20 && c <= 0xD7FF)
            continue;
        if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0xE000 && c <= 0xFFFD))
            continue;
        // A surrogate pair (U+10000..U+10FFFF) is allowed; a lone half is not.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
            // Steps over the low half, which the next pass would otherwise refuse as a lone one.
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

namespace {

// False when the range runs past the end, so callers may ask beyond the text. Only ASCII 0 to 9
// count as digits.
bool Digits(QStringView text, qsizetype from, qsizetype count)
{
    if (from + count > text.size())
        return false;
    for (qsizetype i = from; i < from + count; ++i)
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return false;
    return true;
}

}  // namespace

// Checks the shape, not the calendar: 2026-99-99 passes. For 2026-12-17T14:30:05.25+01:00 pos goes
// 10, 16, 19, 22, 25, 26, and the last two digits must end the text at 28.
bool IsDateTimeText(QStringView text)
{
    // yyyy-mm-dd
    if (!Digits(text, 0, 4) || text.size() < 10 || text.at(4) != u'-' || !Digits(text, 5, 2) || text.at(7) != u'-' ||
        !Digits(text, 8, 2))
        return false;
    qsizetype pos = 10;
    if (pos == text.size())
        return true;
    // T or blank, hh:nn
    if ((text.at(pos) != u'T' && text.at(pos) != u' ') || !Digits(text, pos + 1, 2) || pos + 3 >= text.size() ||
        text.at(pos + 3) != u':' || !Digits(text, pos + 4, 2))
        return false;
    pos += 6;
    // :ss
    if (pos < text.size() && text.at(pos) == u':') {
        if (!Digits(text, pos + 1, 2))
            return false;
        pos += 3;
        // fraction
        if (pos < text.size() && text.at(pos) == u'.') {
            ++pos;
            const qsizetype start = pos;
            while (pos < text.size() && text.at(pos) >= u'0' && text.at(pos) <= u'9') ++pos;
            // A point needs at least one digit after it; their number is not limited.
            if (pos == start)
                return false;
        }
    }
    if (pos == text.size())
        return true;
    // zone: Z, +hh, +hh:mm, +hhmm
    if (text.at(pos) == u'Z')
        return pos + 1 == text.size();
    if (text.at(pos) != u'+' && text.at(pos) != u'-')
        return false;
    if (!Digits(text, pos + 1, 2))
        return false;
    pos += 3;
    if (pos == text.size())
        return true;
    if (text.at(pos) == u':')
        ++pos;
    // Minutes must follow a colon, so +01: fails, as does anything left after the zone.
    return Digits(text, pos, 2) && pos + 2 == text.size();
}

}  // namespace krna::DataXml
