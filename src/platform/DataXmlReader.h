#pragma once
// Streaming reader of the data.xml layout (docs/formats/data-xml.md).
//
// Strict: anything that is not this layout ends the reading with an error text. A
// document type declaration (DOCTYPE, DTD) is refused outright, and so is every entity
// reference other than XML's five predefined ones and character references, so that
// a file cannot make the reader expand or fetch anything. Only one table and one row
// are held at a time.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>
#include <vector>

#include "platform/DataXmlFormat.h"

class QIODevice;

namespace krna::DataXml {

struct Value {
    ValueKind kind = ValueKind::Null;
    // Null: invalid; Integer: qlonglong; Real: double; DateTime, Text, Text64: QString
    // (Text64 already decoded); Binary: QByteArray.
    QVariant data;
};

struct TableHeader {
    QString name;
    bool deletions = false;
    QStringList columns;
};

class Reader {
public:
    explicit Reader(QIODevice* device);

    // Reads up to the root element and checks its version. False with ErrorText().
    bool ReadStart();
    // The next table's header; false at the end of the document (AtEnd()) or on error.
    bool NextTable(TableHeader* header);
    // The next row of the current table, one value per column; false at the end of the
    // table or on error (HasError()).
    bool NextRow(std::vector<Value>* row);

    bool AtEnd() const { return m_atEnd; }
    bool HasError() const { return !m_error.isEmpty(); }
    QString ErrorText() const { return m_error; }
    // Position of the reader, for error texts.
    qint64 LineNumber() const { return m_xml.lineNumber(); }

private:
    // Next token that carries structure: skips comments and blank text between
    // elements, refuses everything this layout never holds. False on error.
    bool NextStructural();
    bool ReadValue(Value* value);
    bool Fail(const QString& text);
    bool FailXml();  // the XML reader's own error

    QXmlStreamReader m_xml;
    QString m_error;
    bool m_atEnd = false;
    bool m_inTable = false;
    int m_columnCount = 0;
};

}  // namespace krna::DataXml
