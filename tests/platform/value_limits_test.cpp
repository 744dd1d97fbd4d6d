// A data.xml value or row larger than the documented limits is refused as content,
// with a clear error, and the memory the import takes stays bounded by the limits,
// not by the input: an import of a 600 MB value runs in a process limited to 2 GB of
// address space (without the limits it ended with std::bad_alloc, on every pass).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/DataXmlReader.h"

namespace krna::test {
namespace {

const QByteArray kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KrnaData formatVersion=\"1\">\n"
    "<Table name=\"Customers\" deletions=\"0\"><Columns><Column name=\"UniqueID\"/><Column name=\"Notes\"/>"
    "</Columns>\n<Row><s>6F9619FF-8B86-D011-B42D-00C04FC964FF</s>";
const QByteArray kTail = "</Row>\n</Table>\n</KrnaData>\n";

// Small limits keep the documents small; the process test below uses the real ones.
constexpr DataXml::Limits kSmall{1024 * 1024, 2 * 1024 * 1024};

// Reads a whole document; the error text, or empty when it read to the end.
QString ReadAll(const QByteArray& document)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    DataXml::Reader reader(&buffer, kSmall);
    if (!reader.ReadStart())
        return reader.ErrorText();
    DataXml::TableHeader header;
    std::vector<DataXml::Value> row;
    while (reader.NextTable(&header))
        while (reader.NextRow(&row)) {
        }
    return reader.HasError() ? reader.ErrorText() : QString();
}

// Every form a value can take in the file is held to the limit: one piece of text,
// text in pieces (split by comments and character references), base64, and the text
// of a comment, CDATA section or tag, which the XML reader would buffer whole.
TEST(ValueLimits, EveryFormOfAValueIsHeldToTheLimit)
{
    const qint64 over = kSmall.valueChars + 16;
    const QByteArray big(qsizetype(over), 'a');
    const QByteArray piece(64 * 1024, 'b');
    QByteArray pieces;
    for (qint64 n = 0; n * piece.size() <= kSmall.valueChars; ++n) pieces += piece + (n % 2 ? "<!---->" : "&#10;");
    struct Case {
        const char* name;
        QByteArray document;
        const char* says;
    };
    const Case cases[] = {
        {"OneText", kHead + "<s>" + big + "</s>" + kTail, "the most a value may hold"},
        {"TextInPieces", kHead + "<s>" + pieces + "</s>" + kTail, "the most a value may hold"},
        {"Base64", kHead + "<b>" + QByteArray(qsizetype(over), 'A') + "</b>" + kTail, "the most a value may hold"},
        {"Comment", kHead + "<!--" + QByteArray(qsizetype(over), '<') + "-->" + "<s/>" + kTail,
         "the most a value may hold"},
        {"CData", kHead + "<s><![CDATA[" + QByteArray(qsizetype(over), '<') + "]]></s>" + kTail,
         "the most a value may hold"},
        {"Attribute", kHead.left(kHead.indexOf("<Row>")) + "<Row x=\"" + big + "\">" + kTail,
         "the most a value may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString error = ReadAll(c.document);
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.left(300).toStdString();
    }
    // At the limit a value reads.
    const QByteArray at(qsizetype(kSmall.valueChars - 64), 'c');
    EXPECT_EQ(ReadAll(kHead + "<s>" + at + "</s>" + kTail), QString());
}

TEST(ValueLimits, ARowIsHeldToItsLimit)
{
    const QByteArray value(qsizetype(kSmall.valueChars - 64), 'd');
    QByteArray document =
        "<?xml version=\"1.0\"?><KrnaData formatVersion=\"1\"><Table name=\"T\"><Columns><Column name=\"A\"/>"
        "<Column name=\"B\"/><Column name=\"C\"/></Columns><Row>";
    document += "<s>" + value + "</s><s>" + value + "</s><s>" + value + "</s></Row></Table></KrnaData>";
    EXPECT_TRUE(ReadAll(document).contains(QStringLiteral("A row holds more than")));
}

// The limits as documented (docs/formats/data-xml.md), with the real reader: one row
// takes at most 52 Mi characters (about 260 MiB to import), one value 48 Mi.
TEST(ValueLimits, TheDocumentedLimitsHold)
{
    constexpr qint64 kMi = 1024 * 1024;
    EXPECT_EQ(DataXml::Limits{}.rowChars, 52 * kMi);
    EXPECT_EQ(DataXml::Limits{}.valueChars, 48 * kMi);
    auto read = [](const QByteArray& document) {
        QBuffer buffer;
        buffer.setData(document);
        buffer.open(QIODevice::ReadOnly);
        DataXml::Reader reader(&buffer);
        DataXml::TableHeader header;
        std::vector<DataXml::Value> row;
        if (reader.ReadStart())
            while (reader.NextTable(&header))
                while (reader.NextRow(&row)) {
                }
        return reader.ErrorText();
    };
    const QByteArray head =
        "<?xml version=\"1.0\"?><KrnaData formatVersion=\"1\"><Table name=\"T\"><Columns><Column name=\"A\"/>"
        "<Column name=\"B\"/></Columns><Row>";
    const QByteArray tail = "</Row></Table></KrnaData>";
    // Two values each within the value limit, together past the row limit.
    const QByteArray half(qsizetype(27 * kMi), 'r');
    EXPECT_TRUE(
        read(head + "<s>" + half + "</s><s>" + half + "</s>" + tail).contains(QStringLiteral("A row holds more than")));
    const QByteArray value(qsizetype(48 * kMi + 16), 'v');
    EXPECT_TRUE(read(head + "<s>" + value + "</s><s/>" + tail).contains(QStringLiteral("the most a value may hold")));
    // Just within both, a row reads.
    const QByteArray most(qsizetype(48 * kMi - 64), 'm');
    EXPECT_EQ(read(head + "<s>" + most + "</s><s>" + QByteArray(qsizetype(3 * kMi), 'n') + "</s>" + tail), QString());
}

// The layout has no namespaces: an element in one is an unknown shape like any other,
// never taken for the element it names.
TEST(ValueLimits, NamespacedElementsAreRefused)
{
    const struct {
        const char* name;
        QByteArray document;
    } cases[] = {
        {"PrefixedTable",
         "<?xml version=\"1.0\"?><KrnaData formatVersion=\"1\" xmlns:a=\"urn:x\"><a:Table name=\"T\"><Columns>"
         "<Column name=\"A\"/></Columns><Row><s>1</s></Row></a:Table></KrnaData>"},
        {"DefaultNamespaceOnATable",
         "<?xml version=\"1.0\"?><KrnaData formatVersion=\"1\"><Table xmlns=\"urn:x\" name=\"T\"><Columns>"
         "<Column name=\"A\"/></Columns><Row><s>1</s></Row></Table></KrnaData>"},
        {"PrefixedValue",
         "<?xml version=\"1.0\"?><KrnaData formatVersion=\"1\"><Table name=\"T\"><Columns><Column name=\"A\"/>"
         "</Columns><Row><v:s xmlns:v=\"urn:x\">1</v:s></Row></Table></KrnaData>"},
        {"NamespacedRoot", "<?xml version=\"1.0\"?><KrnaData xmlns=\"urn:x\" formatVersion=\"1\"></KrnaData>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ReadAll(c.document).contains(QStringLiteral("this layout has no namespaces")))
            << ReadAll(c.document).toStdString();
    }
}

// The refusal of a value too large, in a process of its own under a 2 GB
// address-space limit: it ends normally and says why.
TEST(ValueLimits, AHugeValueIsRefusedWithinBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
#endif
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("data.xml"));
    {
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kHead + "<s>");
        const QByteArray chunk(16 * 1024 * 1024, 'x');
        for (int i = 0; i < 600 / 16; ++i) ASSERT_EQ(file.write(chunk), chunk.size());
        file.write("</s>" + kTail);
    }
    QProcess helper;
    helper.start(prlimit, {QStringLiteral("--as=2147483648"), QStringLiteral(KRNA_IMPORT_HELPER),
                           dir.filePath(QStringLiteral("copy.db")), data});
    ASSERT_TRUE(helper.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(helper.readAllStandardError());
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(helper.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("the most a value may hold"))) << err.toStdString();
}

}  // namespace
}  // namespace krna::test
