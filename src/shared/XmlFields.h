#pragma once
// Readers of one column of a "//Records/Record" row of a query-result document.
// They never fail: a missing node, column or value gives the caller's default.
#include <QString>
#include <memory>
#include <pugixml.hpp>
#include <vector>

namespace krna {

using XmlDocument = std::shared_ptr<pugi::xml_document>;

// The "//Records/Record" nodes of a query-result document, in document order;
// empty for a null document. The nodes belong to the document: it must outlive them,
// so the document is taken only by name. A temporary (RecordNodes(db.ExecuteRead(...)))
// would be destroyed at the end of the full expression, before a loop over its nodes
// runs, and is refused at compile time.
std::vector<pugi::xml_node> RecordNodes(const XmlDocument& doc);
std::vector<pugi::xml_node> RecordNodes(XmlDocument&& doc) = delete;

QString UnescapeXMLText(const QString& text);
QString GetXMLField(const QString& xpath, const pugi::xml_node& node, const QString& defaultText = {});
QString GetXMLFieldText(const QString& xpath, const pugi::xml_node& node, const QString& defaultText = {});
qint32 GetXMLFieldLong(const QString& xpath, const pugi::xml_node& node, qint32 defaultValue);
qint16 GetXMLFieldInteger(const QString& xpath, const pugi::xml_node& node, qint16 defaultValue);

}  // namespace krna
