#include "platform/DataXmlWriter.h"

#include <QDateTime>
#include <QVariant>

#include "platform/DataXmlFormat.h"

namespace krna::DataXml {

namespace {

const QString kNull = QStringLiteral("n");
const QString kInteger = QStringLiteral("i");
const QString kReal = QStringLiteral("r");
const QString kDateTime = QStringLiteral("d");
const QString kText = QStringLiteral("s");
const QString kText64 = QStringLiteral("x");
const QString kBinary = QStringLiteral("b");
const QString kCarriageReturn = QStringLiteral("#13");

QString DateTimeText(const QDateTime& value)
{
    // The form the company database holds; a fraction only when there is one.
    return value.toString(value.time().msec() != 0 ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                   : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

constexpr qsizetype kFlushSize = 64 * 1024;

Writer::Writer(QIODevice* device) : m_device(device), m_xml(&m_buffer)
{
    m_xml.setAutoFormatting(false);
    m_buffer.reserve(kFlushSize + 4096);
}

void Writer::Flush(qsizetype atLeast)
{
    if (m_buffer.size() < atLeast)
        return;
    const QByteArray bytes = m_buffer.toUtf8();
    if (m_device->write(bytes) != bytes.size())
        m_deviceError = true;
    m_buffer.resize(0);
}

void Writer::StartDocument()
{
    // Written here: a writer on a text buffer leaves the encoding out.
    m_buffer += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    m_xml.writeStartElement(kRootElement);
    m_xml.writeAttribute(kVersionAttribute, QString::number(kFormatVersion));
}

void Writer::StartTable(const QString& name, bool deletions, const QStringList& columns)
{
    m_xml.writeCharacters(QStringLiteral("\n"));
    m_xml.writeStartElement(kTableElement);
    m_xml.writeAttribute(kNameAttribute, name);
    m_xml.writeAttribute(kDeletionsAttribute, deletions ? QStringLiteral("1") : QStringLiteral("0"));
    m_xml.writeStartElement(kColumnsElement);
    for (const QString& column : columns) {
        m_xml.writeEmptyElement(kColumnElement);
        m_xml.writeAttribute(kNameAttribute, column);
    }
    m_xml.writeEndElement();
}

void Writer::StartRow()
{
    m_xml.writeCharacters(QStringLiteral("\n"));
    m_xml.writeStartElement(kRowElement);
}

void Writer::WriteValue(const QVariant& value, bool dateTimeColumn)
{
    if (value.isNull()) {
        m_xml.writeEmptyElement(kNull);
        return;
    }
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            m_xml.writeTextElement(kInteger, value.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            m_xml.writeTextElement(kInteger, QString::number(value.toLongLong()));
            return;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            m_xml.writeTextElement(kInteger, QString::number(value.toULongLong()));
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            // 17 significant digits give back the very same double.
            m_xml.writeTextElement(kReal, QString::number(value.toDouble(), 'g', 17));
            return;
        case QMetaType::QByteArray:
            m_xml.writeTextElement(kBinary, QString::fromLatin1(value.toByteArray().toBase64()));
            return;
        case QMetaType::QDateTime:
            m_xml.writeTextElement(kDateTime, DateTimeText(value.toDateTime()));
            return;
        case QMetaType::QDate:
            m_xml.writeTextElement(kDateTime, value.toDate().toString(QStringLiteral("yyyy-MM-dd")));
            return;
        default:
            break;
    }
    const QString text = value.toString();
    if (dateTimeColumn && IsDateTimeText(text)) {
        m_xml.writeTextElement(kDateTime, text);
        return;
    }
    WriteText(text);
}

void Writer::WriteText(const QString& text)
{
    if (!IsXmlText(text)) {
        m_xml.writeTextElement(kText64, QString::fromLatin1(text.toUtf8().toBase64()));
        return;
    }
    m_xml.writeStartElement(kText);
    // A reader folds a literal CR (and CR LF) into LF; as a character reference the CR
    // survives, so line breaks come back exactly as they were.
    qsizetype start = 0;
    for (;;) {
        const qsizetype cr = text.indexOf(u'\r', start);
        if (cr < 0)
            break;
        if (cr > start)
            m_xml.writeCharacters(text.mid(start, cr - start));
        m_xml.writeEntityReference(kCarriageReturn);
        start = cr + 1;
    }
    if (start == 0)
        m_xml.writeCharacters(text);
    else if (start < text.size())
        m_xml.writeCharacters(text.mid(start));
    m_xml.writeEndElement();
}

void Writer::EndRow()
{
    m_xml.writeEndElement();
    Flush(kFlushSize);
}

void Writer::EndTable()
{
    m_xml.writeCharacters(QStringLiteral("\n"));
    m_xml.writeEndElement();
    Flush(0);
}

void Writer::EndDocument()
{
    m_xml.writeCharacters(QStringLiteral("\n"));
    m_xml.writeEndElement();
    m_xml.writeEndDocument();
    Flush(0);
}

bool Writer::HasError() const
{
    return m_deviceError || m_xml.hasError();
}

}  // namespace krna::DataXml
