#pragma once
// Names and value kinds of the data.xml payload (docs/formats/data-xml.md), shared by
// its writer and its reader so that the two cannot drift apart.
#include <QString>

namespace krna::DataXml {

// Version of the layout written here. A reader refuses a file of a later version: it
// cannot know what such a file means.
inline constexpr int kFormatVersion = 1;

inline const QString kRootElement = QStringLiteral("KrnaData");
inline const QString kVersionAttribute = QStringLiteral("formatVersion");
inline const QString kTableElement = QStringLiteral("Table");
inline const QString kNameAttribute = QStringLiteral("name");
inline const QString kDeletionsAttribute = QStringLiteral("deletions");
inline const QString kColumnsElement = QStringLiteral("Columns");
inline const QString kColumnElement = QStringLiteral("Column");
inline const QString kRowElement = QStringLiteral("Row");

// A change file's extra column: per row, the columns its sender changed (names separated
// by commas, case ignored; '' none), or NULL for the whole row. No table has a column of
// this name, so a reader that does not know it skips it like any column the receiving
// table lacks and applies the whole row (docs/conflicts.md).
inline const QString kChangedFieldsColumn = QStringLiteral("SyncChangedFields");

// One element per value; its name is the value's kind.
enum class ValueKind {
    Null,      // <n/>
    Integer,   // <i>-42</i>            64-bit decimal
    Real,      // <r>0.10000000000000001</r>  17 significant digits, nan, inf, -inf
    DateTime,  // <d>2026-12-17 14:30:05</d>  ISO 8601 date and time text
    Text,      // <s>any text</s>        CR written as &#13;
    Text64,    // <x>base64</x>          text holding characters XML 1.0 cannot carry (UTF-8)
    Binary,    // <b>base64</b>
};

QString ValueElementName(ValueKind kind);
// False for a name that is no value kind.
bool ValueKindFromElementName(QStringView name, ValueKind* kind);

// True when every character of text may stand in an XML 1.0 document.
bool IsXmlText(const QString& text);

// True for a date-time text as this layout carries it: yyyy-mm-dd, optionally followed
// by "T" or a blank and hh:nn, :ss, a fraction and a zone designator.
bool IsDateTimeText(QStringView text);

}  // namespace krna::DataXml
