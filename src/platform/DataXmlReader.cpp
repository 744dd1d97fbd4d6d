/*
 * Pulls a data.xml document token by token into table headers and typed rows, and turns the first
 * departure from the layout into an error that ends the reading. Bytes pass from the device
 * through BoundedXmlDevice, which counts them, into the XML stream reader; NextStructural filters
 * the tokens between values, while ReadValue takes the tokens inside one itself. ReadStart comes
 * first, then NextTable and NextRow in turn, each table read to its end before the next is asked
 * for. Once m_error is set, NextTable and NextRow return false at once.
 */
#include "platform/DataXmlReader.h"

#include <QByteArray>

namespace krna::DataXml {

namespace {

// The SQL drivers bind a null QString or QByteArray as NULL; an empty value that came
// as <s/> or <b/> must stay an empty value.
QString NonNull(QString text)
{
    // The size constructor gives a string that is empty but not null, while a default-constructed
    // QString, as ReadValue starts with, is null.
    return text.isNull() ? QString(0, QChar()) : text;
}

QByteArray NonNull(QByteArray bytes)
{
    return bytes.isNull() ? QByteArray(0, '\0') : bytes;
}

}  // namespace

BoundedXmlDevice::BoundedXmlDevice(QIODevice* source, qint64 limit) : m_source(source), m_limit(limit)
{
    // QIODevice refuses to read from a device that is not open, and the XML reader does not open
    // the one it is given.
    open(QIODevice::ReadOnly);
}

// Follows the markup just closely enough to know where a stretch begins. State, count and the last
// two bytes are members because a marker such as "-->" may be split between two reads.
qint64 BoundedXmlDevice::readData(char* data, qint64 maxSize)
{
    if (!m_error.isEmpty())
        return -1;
    const qint64 n = m_source->read(data, maxSize);
    if (n <= 0)
        return n;
    for (qint64 i = 0; i < n; ++i) {
        const char c = data[i];
        // Counts characters, not bytes: "é" is C3 A9, where C3 counts and A9, a continuation byte,
        // does not.
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a UTF-8 continuation byte
        switch (m_state) {
            case State::Text:
                // A "<" restarts the count only here, so inside a comment, a CDATA section or an
                // instruction it is counted like any other character. An ordinary tag shares its
                // count with the text after it: "<s>abc" comes to 6, and the "<" of "</s>" starts
                // again.
                if (c == '<') {
                    m_state = State::Open;
                    m_run = 0;
                }
                break;
            case State::Open:
                m_state = c == '!' ? State::Bang : c == '?' ? State::Instruction : State::Text;
                break;
            case State::Bang:
                // "<!--" a comment, "<![CDATA[" a section; a DOCTYPE is refused by the reader.
                m_state = c == '-' ? State::BangDash : c == '[' ? State::CData : State::Text;
                break;
            case State::BangDash:
                m_state = c == '-' ? State::Comment : State::Text;
                break;
            case State::Comment:
                if (c == '>' && m_last[0] == '-' && m_last[1] == '-')
                    m_state = State::Text;
                break;
            case State::CData:
                if (c == '>' && m_last[0] == ']' && m_last[1] == ']')
                    m_state = State::Text;
                break;
            case State::Instruction:
                if (c == '>' && m_last[1] == '?')
                    m_state = State::Text;
                break;
        }
        // Shifted after the switch, so that at the ">" of "]]>" the CData case still finds "]]" in
        // m_last.
        m_last[0] = m_last[1];
        m_last[1] = c;
        // The bytes are already in the caller's buffer, but returning -1 keeps this whole block
        // from being taken as read. With a limit of 3 the fourth character fails.
        if (starts && ++m_run > m_limit) {
            m_error = QStringLiteral(
                          "The file holds a value (or other text) of more than %1 characters, the "
                          "most a value may hold.")
                          .arg(m_limit);
            return -1;
        }
    }
    return n;
}

// m_guard has to stay declared before m_xml, which is given its address and reads through it.
Reader::Reader(QIODevice* device, Limits limits) : m_guard(device, limits.valueChars), m_xml(&m_guard), m_limits(limits)
{
    // The layout uses no namespaces; leaving them out makes each element cheaper to read.
    m_xml.setNamespaceProcessing(false);
}

// Keeps the first error, since later ones are mostly its consequences, and returns false so that
// callers can return its result directly.
bool Reader::Fail(const QString& text)
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1 (line %2)").arg(text).arg(m_xml.lineNumber());
    return false;
}

bool Reader::FailXml()
{
    // Asked first, because a read the guard failed reaches the XML reader as missing data and
    // would be reported as a file that ends early.
    if (!m_guard.ErrorText().isEmpty())
        return Fail(m_guard.ErrorText());
    if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return Fail(QStringLiteral("The file ends early: it is incomplete."));
    return Fail(QStringLiteral("The file is not well-formed XML: %1").arg(m_xml.errorString()));
}

bool Reader::HasNamespacedAttribute() const
{
    if (!m_xml.isStartElement())
        return false;
    for (const QXmlStreamAttribute& attribute : m_xml.attributes()) {
        const QStringView name = attribute.qualifiedName();
        if (name == u"xmlns" || name.contains(u':'))
            return true;
    }
    return false;
}

bool Reader::NextStructural()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        switch (token) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                // The layout has no namespaces: <a:Table>, <Table xmlns="..."> or a
                // prefixed attribute is an unknown shape like any other, never taken for
                // the element it names (namespace processing is off, so they are seen
                // by their names).
                if (!m_xml.prefix().isEmpty() || m_xml.qualifiedName().contains(u':') || HasNamespacedAttribute())
                    return Fail(QStringLiteral("Unexpected element <%1>: this layout has no namespaces.")
                                    .arg(m_xml.qualifiedName()));
                return true;
            case QXmlStreamReader::EndDocument:
                // The end of the document is a success too, so a caller has to test which token it
                // got before using it.
                return true;
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::Comment:
                continue;
            case QXmlStreamReader::Characters:
                if (m_xml.isWhitespace())
                    continue;
                return Fail(QStringLiteral("The file holds text outside of a value."));
            case QXmlStreamReader::DTD:
                return Fail(
                    QStringLiteral("The file holds a document type declaration (DOCTYPE), which is not accepted."));
            case QXmlStreamReader::EntityReference:
                return Fail(QStringLiteral("The file holds the entity reference '&%1;', which is not accepted.")
                                .arg(m_xml.name()));
            case QXmlStreamReader::ProcessingInstruction:
                return Fail(QStringLiteral("The file holds a processing instruction, which is not accepted."));
            case QXmlStreamReader::Invalid:
                return FailXml();
            case QXmlStreamReader::NoToken:
                return Fail(QStringLiteral("The file ends early."));
        }
    }
}

// Leaves the XML reader on the root's start tag, so that the next structural token is the first
// table or the root's end.
bool Reader::ReadStart()
{
    if (!NextStructural())
        return false;
    if (!m_xml.isStartElement() || m_xml.name() != kRootElement)
        return Fail(QStringLiteral("The file is not a data file: its root element is not <%1>.").arg(kRootElement));
    bool ok = false;
    const int version = m_xml.attributes().value(kVersionAttribute).toInt(&ok);
    // A missing attribute converts like an empty text, so a missing version, "abc" and "0" all end
    // here; versions from 1 to kFormatVersion are read.
    if (!ok || version < 1)
        return Fail(QStringLiteral("The data file has no valid %1.").arg(kVersionAttribute));
    if (version > kFormatVersion)
        return Fail(QStringLiteral("The data file has format version %1; this program reads version %2.")
                        .arg(version)
                        .arg(kFormatVersion));
    return true;
}

bool Reader::NextTable(TableHeader* header)
{
    if (HasError() || m_atEnd)
        return false;
    // Without this check, a caller that stopped in the middle of a table would have its next row
    // examined as the start of a table.
    if (m_inTable)
        return Fail(QStringLiteral("A table was not read to its end."));
    if (!NextStructural())
        return false;
    if (m_xml.isEndElement()) {
        // </KrnaData>: nothing may follow but the end of the document.
        if (!NextStructural())
            return false;
        if (m_xml.tokenType() != QXmlStreamReader::EndDocument)
            return Fail(QStringLiteral("The file holds more than one root element."));
        m_atEnd = true;
        return false;
    }
    if (!m_xml.isStartElement() || m_xml.name() != kTableElement)
        return Fail(QStringLiteral("Unexpected element <%1> where a table begins.").arg(m_xml.name()));

    const QXmlStreamAttributes attributes = m_xml.attributes();
    header->name = attributes.value(kNameAttribute).toString();
    if (header->name.isEmpty())
        return Fail(QStringLiteral("A table has no name."));
    // A missing mark means rows to write. The comparison is exact, so "TRUE" is refused rather
    // than read as either meaning: a wrong guess would write rows that were meant as deletions.
    const QStringView deletions = attributes.value(kDeletionsAttribute);
    if (deletions.isEmpty() || deletions == u"0" || deletions == u"false")
        header->deletions = false;
    else if (deletions == u"1" || deletions == u"true")
        header->deletions = true;
    else
        return Fail(QStringLiteral("The table '%1' has an invalid %2 mark.").arg(header->name, kDeletionsAttribute));

    // The caller may pass the same header for each table; without clearing, the previous table's
    // columns would stay in front.
    header->columns.clear();
    if (!NextStructural())
        return false;
    if (!m_xml.isStartElement() || m_xml.name() != kColumnsElement)
        return Fail(QStringLiteral("The table '%1' has no column list.").arg(header->name));
    // One column is two structural tokens, its start and its end, and both are consumed within a
    // pass. An end tag at the top of the loop is therefore the list's own. An empty list is
    // accepted and leaves a table whose rows must hold no values.
    for (;;) {
        if (!NextStructural())
            return false;
        if (m_xml.isEndElement())
            break;
        if (!m_xml.isStartElement() || m_xml.name() != kColumnElement)
            return Fail(
                QStringLiteral("Unexpected element <%1> in the column list of '%2'.").arg(m_xml.name(), header->name));
        const QString column = m_xml.attributes().value(kNameAttribute).toString();
        if (column.isEmpty())
            return Fail(QStringLiteral("A column of the table '%1' has no name.").arg(header->name));
        header->columns.append(column);
        if (!NextStructural())
            return false;
        if (!m_xml.isEndElement())
            return Fail(QStringLiteral("A column element of '%1' has content.").arg(header->name));
    }
    // Kept here because the header belongs to the caller, who may change it before the rows are
    // read.
    m_columnCount = int(header->columns.size());
    m_inTable = true;
    return true;
}

bool Reader::NextRow(std::vector<Value>* row)
{
    if (HasError() || !m_inTable)
        return false;
    if (!NextStructural())
        return false;
    if (m_xml.isEndElement()) {  // </Table>
        m_inTable = false;
        return false;
    }
    if (!m_xml.isStartElement() || m_xml.name() != kRowElement)
        return Fail(QStringLiteral("Unexpected element <%1> where a row begins.").arg(m_xml.name()));
    // The caller's vector is reused. After a failure it may hold new values beside old ones, so
    // its content counts only when NextRow returned true.
    row->resize(size_t(m_columnCount));
    int count = 0;
    m_rowChars = 0;
    for (;;) {
        if (!NextStructural())
            return false;
        if (m_xml.isEndElement())
            break;
        // Tested before the value is read, as count is the index written to: with 3 columns a
        // fourth value would land in (*row)[3], past the end.
        if (count == m_columnCount)
            return Fail(QStringLiteral("A row has more values than its table has columns."));
        qint64 chars = 0;
        if (!ReadValue(&(*row)[size_t(count)], &chars))
            return false;
        // The length is the one written in the file: 4 base64 characters count as 4, although they
        // decode to at most 3 bytes.
        m_rowChars += chars;
        // Values that each keep their own limit can still break this one: 40 Mi and 13 Mi
        // characters make 53 Mi, above the default of 52 Mi.
        if (m_rowChars > m_limits.rowChars)
            return Fail(
                QStringLiteral("A row holds more than %1 characters, the most a row may hold.").arg(m_limits.rowChars));
        ++count;
    }
    if (count != m_columnCount)
        return Fail(QStringLiteral("A row has %1 values; its table has %2 columns.").arg(count).arg(m_columnCount));
    return true;
}

bool Reader::ReadValue(Value* value, qint64* chars)
{
    if (!m_xml.isStartElement() || !ValueKindFromElementName(m_xml.name(), &value->kind))
        return Fail(QStringLiteral("Unexpected element <%1> where a value belongs.").arg(m_xml.name()));
    const ValueKind kind = value->kind;
    // Text of the value element; character references (&#13;) and the predefined
    // entities are resolved by the reader, any other reference fails it. Most values
    // are one piece of text: that is taken in one allocation.
    QString text;
    bool pieces = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        if (token == QXmlStreamReader::Characters) {
            // The device's count starts again at each "<", so a value divided by comments or CDATA
            // sections is only added up here. The test precedes the append, so text never grows
            // past the limit.
            if (qint64(text.size()) + m_xml.text().size() > m_limits.valueChars)
                return Fail(QStringLiteral("A value holds more than %1 characters, the most a value may hold.")
                                .arg(m_limits.valueChars));
            if (!pieces)
                text = m_xml.text().toString();
            else
                text += m_xml.text();
            pieces = true;
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        } else if (token == QXmlStreamReader::Comment) {
            // A comment splits a value without ending it: "ab", a comment and "cd" give "abcd".
            continue;
        } else if (token == QXmlStreamReader::Invalid) {
            return FailXml();
        } else if (token == QXmlStreamReader::EntityReference) {
            return Fail(
                QStringLiteral("The file holds the entity reference '&%1;', which is not accepted.").arg(m_xml.name()));
        } else {
            return Fail(QStringLiteral("A value holds an element or other markup."));
        }
    }
    *chars = text.size();
    bool ok = true;
    switch (kind) {
        case ValueKind::Null:
            // Even a single blank counts as content here, as the text is not trimmed.
            if (!text.isEmpty())
                return Fail(QStringLiteral("A null value has content."));
            value->data = QVariant();
            break;
        case ValueKind::Integer:
            // A number outside 64 bits clears ok as well, so 9223372036854775808 is refused
            // instead of wrapping round.
            value->data = QVariant(text.toLongLong(&ok));
            if (!ok)
                return Fail(QStringLiteral("'%1' is not an integer.").arg(text.left(40)));
            break;
        case ValueKind::Real:
            value->data = QVariant(text.toDouble(&ok));
            if (!ok)
                return Fail(QStringLiteral("'%1' is not a real number.").arg(text.left(40)));
            break;
        case ValueKind::DateTime:
            // Only checked, not converted: the value stays the text that the file holds.
            if (!IsDateTimeText(text))
                return Fail(QStringLiteral("'%1' is not a date and time.").arg(text.left(40)));
            value->data = QVariant(text);
            break;
        case ValueKind::Text:
            value->data = QVariant(NonNull(text));
            break;
        case ValueKind::Text64:
        case ValueKind::Binary: {
            QByteArray latin = text.toLatin1();
            text = QString();  // a large value is held once, not twice
            const auto decoded =
                QByteArray::fromBase64Encoding(std::move(latin), QByteArray::AbortOnBase64DecodingErrors);
            // Without the abort option Qt skips characters that are not base64 and would return
            // altered bytes as if they were the value. A line break within the base64 is refused
            // for the same reason.
            if (!decoded)
                return Fail(QStringLiteral("A base64 value is damaged."));
            if (kind == ValueKind::Binary)
                value->data = QVariant(NonNull(*decoded));
            else
                value->data = QVariant(NonNull(QString::fromUtf8(*decoded)));
            break;
        }
    }
    return true;
}

}  // namespace krna::DataXml
