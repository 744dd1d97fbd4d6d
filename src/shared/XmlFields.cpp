/*
 * Reads single values out of query-result rows with XPath. The number readers go through
 * FieldNumber, which takes the text from GetXMLField, parses it with NumericValue and rounds it to
 * the target type. Exceptions from a query, such as one for a malformed expression, are caught
 * here and lead to the default text or an empty row list.
 */
#include "shared/XmlFields.h"

#include <QLocale>

#include <cmath>
#include <limits>
#include <optional>

namespace krna {
namespace {

// The text content of a node as the DOM's text property gives it: all text below it.
QString NodeText(const pugi::xpath_node& selected)
{
    if (selected.attribute())
        return QString::fromUtf8(selected.attribute().value());
    const pugi::xml_node node = selected.node();
    if (!node)
        return {};
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return QString::fromUtf8(node.value());
    // Walks the subtree depth first without recursion and joins the UTF-8 pieces before decoding
    // them: an element holding "x", a child with "y", then "z" gives "xyz".
    QByteArray text;
    for (pugi::xml_node n = node.first_child(); n;) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != node && !n.next_sibling()) n = n.parent();
        // Having climbed back to node ends the walk; going on from there would collect the text of
        // its siblings.
        if (!n || n == node)
            break;
        n = n.next_sibling();
    }
    return QString::fromUtf8(text);
}

// The number test: optional blanks and sign, digits with an optional fraction and
// exponent, in the C form or the user's locale.
std::optional<double> NumericValue(const QString& text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The C form comes first, so "1.234" stays a little over one even where the locale groups
    // thousands with a dot; "1,5" is left to the locale.
    double value = s.toDouble(&ok);
    if (!ok)
        value = QLocale().toDouble(s, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

template <typename T>
T FieldNumber(const QString& xpath, const pugi::xml_node& node, T defaultValue)
{
    QString text = GetXMLField(xpath, node);
    auto value = NumericValue(text);
    if (!value)
        value = static_cast<double>(defaultValue);
    // Halves go to the even neighbour, as the platform's conversion does.
    const double rounded = std::nearbyint(*value);
    // Checked before the cast, because converting a double outside the target range is undefined.
    // Such a value gives 0, not the default: 40000 read as qint16 is 0.
    if (rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<T>::max()))
        return 0;
    return static_cast<T>(rounded);
}

}  // namespace

std::vector<pugi::xml_node> RecordNodes(const XmlDocument& doc)
{
    std::vector<pugi::xml_node> rows;
    if (!doc)
        return rows;
    try {
        for (const pugi::xpath_node& found : doc->select_nodes("//Records/Record"))
            if (found.node())
                rows.push_back(found.node());
    } catch (...) {
        rows.clear();
    }
    return rows;
}

// For text in which these two references still stand literally after parsing; other references are
// left as they are.
QString UnescapeXMLText(const QString& text)
{
    QString s = text;
    s.replace(QStringLiteral("&#13;"), QStringLiteral("\r"));
    s.replace(QStringLiteral("&#10;"), QStringLiteral("\n"));
    return s;
}

QString GetXMLField(const QString& xpath, const pugi::xml_node& node, const QString& defaultText)
{
    if (!node || xpath.isEmpty())
        return defaultText;
    try {
        const QByteArray query = xpath.toUtf8();
        const pugi::xpath_node selected = node.select_node(query.constData());
        if (!selected)
            return defaultText;
        const QString text = NodeText(selected);
        // An empty value counts as missing, so a caller cannot tell the two apart.
        if (text.isEmpty())
            return defaultText;
        return UnescapeXMLText(text);
    } catch (...) {
        return defaultText;
    }
}

QString GetXMLFieldText(const QString& xpath, const pugi::xml_node& node, const QString& defaultText)
{
    return GetXMLField(xpath, node, defaultText);
}

qint32 GetXMLFieldLong(const QString& xpath, const pugi::xml_node& node, qint32 defaultValue)
{
    return FieldNumber<qint32>(xpath, node, defaultValue);
}

qint16 GetXMLFieldInteger(const QString& xpath, const pugi::xml_node& node, qint16 defaultValue)
{
    return FieldNumber<qint16>(xpath, node, defaultValue);
}

}  // namespace krna
