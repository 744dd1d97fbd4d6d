#pragma once
// Streaming reader of the data.xml layout (docs/formats/data-xml.md).
//
// Strict: anything that is not this layout ends the reading with an error text. A
// document type declaration (DOCTYPE, DTD) is refused outright, and so is every entity
// reference other than XML's five predefined ones and character references, so that
// a file cannot make the reader expand or fetch anything. Only one table and one row
// are held at a time.
//
// Limits: one value may hold at most kMaxValueChars characters as written in the file
// (its text, or its base64: a binary value of up to 36 MiB), one row at most
// kMaxRowChars, so that the memory of one row stays under 300 MB. A larger one ends the reading with an error, as
// content that is not accepted, before the reader holds more than about the limit: the bytes are counted as they come
// from the file, so no stretch of text longer than kMaxValueChars (also inside a comment, a CDATA section or a tag)
// ever reaches the XML reader's buffers.
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>
#include <vector>

#include "platform/DataXmlFormat.h"

namespace krna::DataXml {

// What one row may take: importing it costs about 4.6 bytes of memory per character of
// the row (its text as read, the decoded value, the copy bound into the statement) on
// top of the process's own 20 MiB; a row at the limit peaks at about 260 MiB (272 MB,
// under the 300 MB a laptop gives one row; bench/rowmemory.sh measures it). A binary value
// of up to 36 MiB fits (48 Mi characters of base64).
constexpr qint64 kMaxValueChars = 48LL * 1024 * 1024;
constexpr qint64 kMaxRowChars = 52LL * 1024 * 1024;

// Reads from a device and fails the reading (as an end of the data, with ErrorText())
// once a stretch of the file between two markup starts ("<"), or a comment, CDATA
// section or processing instruction, passes limit characters (UTF-8 sequences).
class BoundedXmlDevice : public QIODevice {
public:
    BoundedXmlDevice(QIODevice* source, qint64 limit);
    bool isSequential() const override { return true; }
    QString ErrorText() const { return m_error; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class State { Text, Open, Bang, BangDash, Comment, CData, Instruction };
    QIODevice* m_source;
    qint64 m_limit;
    qint64 m_run = 0;
    State m_state = State::Text;
    char m_last[2] = {0, 0};
    QString m_error;
};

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

struct Limits {
    qint64 valueChars = kMaxValueChars;
    qint64 rowChars = kMaxRowChars;
};

class Reader {
public:
    explicit Reader(QIODevice* device, Limits limits = {});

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
    // Characters of the file the last row's values took.
    qint64 LastRowChars() const { return m_rowChars; }

private:
    // Next token that carries structure: skips comments and blank text between
    // elements, refuses everything this layout never holds. False on error.
    bool NextStructural();
    bool HasNamespacedAttribute() const;  // xmlns, xmlns:a or a:name on the current start
    bool ReadValue(Value* value, qint64* chars);
    bool Fail(const QString& text);
    bool FailXml();  // the XML reader's own error

    BoundedXmlDevice m_guard;
    QXmlStreamReader m_xml;
    QString m_error;
    bool m_atEnd = false;
    bool m_inTable = false;
    int m_columnCount = 0;
    Limits m_limits;
    qint64 m_rowChars = 0;
};

}  // namespace krna::DataXml
