/*
 * Checks the helpers that pick record nodes out of a parsed query result and read their columns as
 * text or as 32-bit and 16-bit numbers. The fixture parses one three-record sample and keeps the
 * document beside its nodes, because the nodes only point into it. Missing, empty or non-numeric
 * columns must give the caller's default, while numbers out of range give 0.
 */
#include "shared/XmlFields.h"

#include <gtest/gtest.h>
#include <QStringList>

using namespace krna;

namespace {

XmlDocument Parse(const char* xml)
{
    auto doc = std::make_shared<pugi::xml_document>();
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void;
    // after a parse failure the test goes on with whatever was loaded.
    EXPECT_TRUE(doc->load_string(xml));
    return doc;
}

// The line break in Name is escaped twice: the parser turns &amp;#13; into the plain text &#13;,
// and the field reader has to turn that into a carriage return.
const char* const kResult = R"(<?xml version="1.0"?>
<Result><Records>
  <Record><UniqueID>{1F0C}</UniqueID><Name>one&amp;#13;&amp;#10;two</Name><ID>12</ID><Empty/></Record>
  <Record><UniqueID>B</UniqueID><ID>abc</ID><Big>70000</Big><Neg>-32768</Neg><Frac>2.5</Frac><Frac2>3.5</Frac2></Record>
  <Record><ID> 7 </ID><Huge>2147483648</Huge><Max>2147483647</Max><Nested><a>x</a><b>y</b></Nested></Record>
</Records></Result>)";

class XmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc = Parse(kResult);
        rows = RecordNodes(doc);
        // Fatal, because the tests index rows 0 to 2; GoogleTest does not run the test body after
        // it.
        ASSERT_EQ(rows.size(), 3u);
    }
    XmlDocument doc;
    std::vector<pugi::xml_node> rows;
};

TEST(RecordNodes, NullAndEmptyDocuments)
{
    const XmlDocument none;
    EXPECT_TRUE(RecordNodes(none).empty());
    const XmlDocument empty = Parse("<Result><Records/></Result>");
    EXPECT_TRUE(RecordNodes(empty).empty());
    const XmlDocument two = Parse("<Records><Record/><Other/><Record/></Records>");
    EXPECT_EQ(RecordNodes(two).size(), 2u);
}

// The nodes point into the document, so a document that dies before its nodes are
// read (a temporary passed straight in) must not compile.
template <typename D>
concept TakesRecordNodes = requires(D&& doc)
{
    // The forward keeps the kind of argument: D = XmlDocument stands for a temporary, D =
    // XmlDocument& for a named document.
    RecordNodes(std::forward<D>(doc));
};
static_assert(TakesRecordNodes<XmlDocument&>);
static_assert(TakesRecordNodes<const XmlDocument&>);
static_assert(!TakesRecordNodes<XmlDocument>, "a temporary document would be destroyed before its nodes are read");
static_assert(!TakesRecordNodes<XmlDocument&&>);

// A loop over the rows of a query result held by name reads every row's text (the
// form every caller now uses); the rows are read after the call, as a loop body does.
TEST(RecordNodes, NodesStayValidWhileTheDocumentLives)
{
    const XmlDocument doc =
        Parse("<Result><Records><Record><N>1</N></Record><Record><N>2</N></Record></Records></Result>");
    QStringList seen;
    for (const pugi::xml_node& row : RecordNodes(doc)) seen << GetXMLField(QStringLiteral("N"), row);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

TEST_F(XmlTest, TextFieldsAndDefaults)
{
    EXPECT_EQ(GetXMLField(QStringLiteral("UniqueID"), rows[0]), QStringLiteral("{1F0C}"));
    EXPECT_EQ(GetXMLFieldText(QStringLiteral("UniqueID"), rows[1]), QStringLiteral("B"));
    EXPECT_EQ(GetXMLField(QStringLiteral("Missing"), rows[0], QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(GetXMLField(QStringLiteral("Empty"), rows[0], QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(GetXMLField(QStringLiteral("UniqueID"), pugi::xml_node(), QStringLiteral("def")), QStringLiteral("def"));
    // This name is not a valid XPath expression; the default must come back, not an exception.
    EXPECT_EQ(GetXMLField(QStringLiteral("[[bad xpath"), rows[0], QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(GetXMLField(QStringLiteral("Nested"), rows[2]), QStringLiteral("xy"));
}

TEST_F(XmlTest, EscapedLineBreaksAreRestored)
{
    EXPECT_EQ(GetXMLField(QStringLiteral("Name"), rows[0]), QStringLiteral("one\r\ntwo"));
    // Only codes 13 and 10 are restored, each on its own; the tab, code 9, stays escaped.
    EXPECT_EQ(UnescapeXMLText(QStringLiteral("a&#13;&#10;&#10;b&#9;")), QStringLiteral("a\r\n\nb&#9;"));
}

struct NumberRow {
    const char* name;
    size_t row;
    const char* column;
    qint32 defaultValue;
    qint32 asLong;
    qint16 asInteger;
};
void PrintTo(const NumberRow& r, std::ostream* os)
{
    *os << r.name;
}
class XmlNumbers : public XmlTest, public ::testing::WithParamInterface<NumberRow> {};

TEST_P(XmlNumbers, ConvertOrDefault)
{
    const NumberRow& r = GetParam();
    const QString column = QString::fromLatin1(r.column);
    EXPECT_EQ(GetXMLFieldLong(column, rows[r.row], r.defaultValue), r.asLong);
    EXPECT_EQ(GetXMLFieldInteger(column, rows[r.row], static_cast<qint16>(r.defaultValue)), r.asInteger);
}

// Out of range gives 0, not the default 5: 70000 is above 32767, so only the 16-bit reader gives
// 0, while 2147483648 is one above the 32-bit maximum and gives 0 in both. Halves go to the even
// neighbour, so 2.5 reads as 2 and 3.5 as 4.
INSTANTIATE_TEST_SUITE_P(
    Fields, XmlNumbers,
    ::testing::Values(NumberRow{"Plain", 0, "ID", 5, 12, 12}, NumberRow{"NotNumeric", 1, "ID", 5, 5, 5},
                      NumberRow{"EmptyElement", 0, "Empty", 5, 5, 5}, NumberRow{"MissingColumn", 0, "Nope", -3, -3, -3},
                      NumberRow{"Blanks", 2, "ID", 5, 7, 7}, NumberRow{"Above16Bits", 1, "Big", 5, 70000, 0},
                      NumberRow{"Min16Bits", 1, "Neg", 5, -32768, -32768}, NumberRow{"Above32Bits", 2, "Huge", 5, 0, 0},
                      NumberRow{"Max32Bits", 2, "Max", 5, 2147483647, 0},
                      NumberRow{"HalfToEvenDown", 1, "Frac", 5, 2, 2}, NumberRow{"HalfToEvenUp", 1, "Frac2", 5, 4, 4}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(XmlNumbers, NoRowGivesTheDefault)
{
    EXPECT_EQ(GetXMLFieldLong(QStringLiteral("ID"), pugi::xml_node(), 9), 9);
    EXPECT_EQ(GetXMLFieldInteger(QStringLiteral("ID"), pugi::xml_node(), 9), 9);
}

}  // namespace
