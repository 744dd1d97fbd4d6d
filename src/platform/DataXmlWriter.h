#pragma once
// Streaming writer of the data.xml layout (docs/formats/data-xml.md). Nothing is kept
// per row: each value goes to the device as it is written, so memory does not grow
// with the number of rows.
#include <QStringList>
#include <QXmlStreamWriter>

class QIODevice;
class QVariant;

namespace krna::DataXml {

class Writer {
public:
    explicit Writer(QIODevice* device);

    void StartDocument();
    void StartTable(const QString& name, bool deletions, const QStringList& columns);
    void StartRow();
    // One value of the current row, its kind taken from its type. dateTimeColumn says
    // that the column holds date-times, so that a date-time held as text (SQLite) is
    // written as a date-time.
    void WriteValue(const QVariant& value, bool dateTimeColumn);
    void EndRow();
    void EndTable();
    void EndDocument();

    // True once the device refused data or a value could not be written.
    bool HasError() const;

private:
    void WriteText(const QString& text);
    // Hands what has been written so far to the device, as UTF-8.
    void Flush(qsizetype atLeast);

    // The XML goes into a text buffer that is handed to the device in large pieces:
    // writing each token to the device costs more than the token itself.
    QString m_buffer;
    QIODevice* m_device;
    bool m_deviceError = false;
    QXmlStreamWriter m_xml;
};

}  // namespace krna::DataXml
