// Rows the database refuses for what they hold (a text in a number column, a broken
// constraint): each costs that row alone, is kept whole in RejectedRows with the file,
// the sender and the reason, and one event names the sender; the rest of the file goes
// in. A failure to keep a refused row fails the whole file.
#include <QSet>
#include <pugixml.hpp>

#include "engine_Fixture.h"

namespace krna::test {
namespace {

QByteArray DataXmlWith(const QString& tables)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KrnaData formatVersion=\"1\">") + tables +
            QStringLiteral("</KrnaData>\n"))
        .toUtf8();
}

QString TableXml(const QString& name, const QString& columns, const QStringList& rows, bool deletions = false)
{
    QString text = QStringLiteral("<Table name=\"%1\" deletions=\"%2\"><Columns>").arg(name, deletions ? u"1" : u"0");
    for (const QString& column : columns.split(u' ')) text += QStringLiteral("<Column name=\"%1\"/>").arg(column);
    text += QStringLiteral("</Columns>");
    for (const QString& row : rows) text += QStringLiteral("<Row>") + row + QStringLiteral("</Row>");
    return text + QStringLiteral("</Table>");
}

class EngineRejectTest : public EngineTest {
protected:
    // The main system, with the workstation LAPTOP-7 registered, as it receives a change
    // file from that workstation.
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        m_main = NewCompany(QStringLiteral("main"), kMainCompany);
        ASSERT_TRUE(m_main);
        m_main->Exec(QStringLiteral("INSERT INTO RoamingWorkstations (UniqueID, Name) VALUES ('WS-7', 'LAPTOP-7')"));
        m_main->AddCustomer(QStringLiteral("C1"), QStringLiteral("Smith"));
        m_main->AddCustomer(QStringLiteral("C2"), QStringLiteral("Jones"));
        m_main->Exec(QStringLiteral("DELETE FROM AuditLog"));
    }

    bool Import(const QByteArray& bytes)
    {
        const QString path = PathOf(QStringLiteral("data.xml"));
        WriteFile(path, bytes);
        m_main->engine->SetImportSource(QStringLiteral("suz20261218093000-WS-7.zip"), QStringLiteral("WS-7"));
        return m_main->engine->ImportFile(path);
    }

    QString Text(const QString& sql) { return m_main->Scalar(sql).toString(); }

    std::unique_ptr<EngineCompany> m_main;
};

TEST_P(EngineRejectTest, RefusedRowsAreKeptWholeAndTheRestOfTheFileGoesIn)
{
    const QByteArray file = DataXmlWith(
        TableXml(QStringLiteral("Customers"), QStringLiteral("UniqueID LastName Inactive"),
                 {QStringLiteral("<s>C10</s><s>Ng</s><i>0</i>"), QStringLiteral("<s>C11</s><s>Oh</s><s>yes</s>"),
                  QStringLiteral("<s>C12</s><s>Pi</s><n/>")}) +
        TableXml(QStringLiteral("Products"), QStringLiteral("UniqueID Name Price"),
                 {QStringLiteral("<s>P1</s><s>Voile</s><s>cheap</s>"),
                  QStringLiteral("<s>P2</s><s>Linen, new description</s><r>12.5</r>")}) +
        TableXml(QStringLiteral("Customers"), QStringLiteral("DeletedOn UniqueID"),
                 {QStringLiteral("<d>2026-12-18 09:00:00</d><s>C2</s>")}, true));

    ASSERT_TRUE(Import(file)) << m_main->engine->LastError().toStdString();

    // The other edits of the file arrived.
    EXPECT_EQ(m_main->LastNameOf(QStringLiteral("C10")), QStringLiteral("Ng"));
    EXPECT_EQ(m_main->LastNameOf(QStringLiteral("C12")), QStringLiteral("Pi"));
    EXPECT_EQ(Text(QStringLiteral("SELECT Name FROM Products WHERE UniqueID = 'P2'")),
              QStringLiteral("Linen, new description"));
    EXPECT_EQ(m_main->LastNameOf(QStringLiteral("C2")), QStringLiteral("(no row)"));
    EXPECT_EQ(m_main->LastNameOf(QStringLiteral("C11")), QStringLiteral("(no row)"));
    EXPECT_EQ(m_main->Count(QStringLiteral("Products")), 1);
    // What went in is journalled on the main system (it travels on); what was refused is not.
    EXPECT_EQ(
        m_main->Scalar(QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE AuditUniqueID IN ('C11', 'P1')")).toInt(),
        0);
    EXPECT_EQ(
        m_main
            ->Scalar(QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE AuditUniqueID IN ('C10', 'C12', 'P2', 'C2')"))
            .toInt(),
        4);

    // Each refused row is kept whole, with its file, its sender and the reason.
    ASSERT_EQ(m_main->Count(QStringLiteral("RejectedRows")), 2);
    struct Kept {
        const char* table;
        const char* uniqueId;
        const char* value;  // the refused value as the file carried it
    } kept[] = {{"Customers", "C11", "<s>yes</s>"}, {"Products", "P1", "<s>cheap</s>"}};
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.uniqueId);
        const QVariantList key{QString::fromLatin1(k.uniqueId)};
        auto field = [&](const char* column) {
            return m_main
                ->Scalar(QStringLiteral("SELECT %1 FROM RejectedRows WHERE RowUniqueID = ?")
                             .arg(QString::fromLatin1(column)),
                         key)
                .toString();
        };
        EXPECT_EQ(field("TableName"), QString::fromLatin1(k.table));
        EXPECT_EQ(field("SyncFile"), QStringLiteral("suz20261218093000-WS-7.zip"));
        EXPECT_EQ(field("SenderUniqueID"), QStringLiteral("WS-7"));
        EXPECT_EQ(field("SenderName"), QStringLiteral("LAPTOP-7"));
        EXPECT_EQ(field("Deletion"), QStringLiteral("0"));
        EXPECT_FALSE(field("Reason").isEmpty());
        EXPECT_FALSE(field("AddedOn").isEmpty());
        const QByteArray document = field("RowData").toUtf8();
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_buffer(document.constData(), size_t(document.size()))) << document.toStdString();
        const pugi::xml_node table = xml.child("KrnaData").child("Table");
        EXPECT_STREQ(table.attribute("name").value(), k.table);
        EXPECT_EQ(std::distance(table.children("Row").begin(), table.children("Row").end()), 1);
        EXPECT_TRUE(document.contains(k.value)) << document.toStdString();
        EXPECT_TRUE(document.contains(QByteArray("<s>") + k.uniqueId + "</s>"));
    }
    // One event, naming the workstation by name.
    ASSERT_EQ(m_main->Count(QStringLiteral("Events")), 1);
    const QString event = Text(QStringLiteral("SELECT Message FROM Events"));
    EXPECT_TRUE(event.contains(QStringLiteral("'LAPTOP-7'"))) << event.toStdString();
    EXPECT_TRUE(event.contains(QStringLiteral("suz20261218093000-WS-7.zip"))) << event.toStdString();
    EXPECT_TRUE(event.contains(QStringLiteral("2 row(s)"))) << event.toStdString();
    EXPECT_TRUE(event.contains(QStringLiteral("krna5admin rejected"))) << event.toStdString();
}

// Refusals among many rows: on SQLite new rows go in many to a statement, on PostgreSQL
// below a savepoint per few hundred rows; a refusal there must cost its row alone, not
// the rows that went in before it under the same statement or savepoint.
TEST_P(EngineRejectTest, RowsRefusedAmongManyCostOnlyThemselves)
{
    if (IsPg())
        m_main->Exec(QStringLiteral("ALTER TABLE Customers ADD CONSTRAINT test_refuse CHECK (LastName <> 'Refused')"));
    else
        m_main->Exec(
            QStringLiteral("CREATE TRIGGER test_refuse BEFORE INSERT ON Customers WHEN NEW.LastName = 'Refused' "
                           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    m_main->Exec(QStringLiteral("DELETE FROM Customers"));
    m_main->Exec(QStringLiteral("DELETE FROM AuditLog"));
    constexpr int kRows = 600;
    const QSet<int> refused{0, 70, 71, 255, 256, 300, 599};
    QStringList rows;
    for (int i = 0; i < kRows; ++i)
        rows.append(QStringLiteral("<s>U%1</s><s>%2</s>")
                        .arg(i)
                        .arg(refused.contains(i) ? QStringLiteral("Refused") : QStringLiteral("N%1").arg(i)));
    // A row that comes again later (an update of a row inserted by this file).
    rows.append(QStringLiteral("<s>U5</s><s>Again</s>"));
    ASSERT_TRUE(Import(DataXmlWith(TableXml(QStringLiteral("Customers"), QStringLiteral("UniqueID LastName"), rows))))
        << m_main->engine->LastError().toStdString();

    EXPECT_EQ(m_main->Count(QStringLiteral("Customers")), kRows - refused.size());
    for (int i = 0; i < kRows; ++i) {
        const QString expected = refused.contains(i) ? QStringLiteral("(no row)")
                                 : i == 5            ? QStringLiteral("Again")
                                                     : QStringLiteral("N%1").arg(i);
        EXPECT_EQ(m_main->LastNameOf(QStringLiteral("U%1").arg(i)), expected) << i;
    }
    EXPECT_EQ(m_main->Count(QStringLiteral("RejectedRows")), refused.size());
    for (int i : refused)
        EXPECT_EQ(m_main
                      ->Scalar(QStringLiteral("SELECT COUNT(*) FROM RejectedRows WHERE RowUniqueID = ?"),
                               {QStringLiteral("U%1").arg(i)})
                      .toInt(),
                  1)
            << i;
    // One journal entry per row that went in (the update of U5 is a second one).
    EXPECT_EQ(m_main->Scalar(QStringLiteral("SELECT COUNT(*) FROM AuditLog")).toInt(), kRows - refused.size() + 1);
    EXPECT_EQ(m_main->Count(QStringLiteral("Events")), 1);
}

// A refused row that cannot be kept (this database has no RejectedRows: not upgraded)
// fails the whole file, as before, so that nothing is lost unnoticed.
TEST_P(EngineRejectTest, ARefusedRowThatCannotBeKeptFailsTheWholeFile)
{
    m_main->Exec(QStringLiteral("DROP TABLE RejectedRows"));
    const QString before = m_main->DumpAll();
    const QByteArray file = DataXmlWith(
        TableXml(QStringLiteral("Customers"), QStringLiteral("UniqueID LastName Inactive"),
                 {QStringLiteral("<s>C10</s><s>Ng</s><i>0</i>"), QStringLiteral("<s>C11</s><s>Oh</s><s>yes</s>")}));
    EXPECT_FALSE(Import(file));
    EXPECT_TRUE(m_main->engine->LastError().contains(QStringLiteral("upgrade")))
        << m_main->engine->LastError().toStdString();
    EXPECT_TRUE(m_main->engine->LastError().contains(QStringLiteral("'C11'")))
        << m_main->engine->LastError().toStdString();
    EXPECT_EQ(m_main->DumpAll(), before);
}

// A file that does not parse stays all or nothing, refused rows before the damage included.
TEST_P(EngineRejectTest, AFileThatDoesNotParseChangesNothing)
{
    const QString before = m_main->DumpAll();
    const QByteArray file = DataXmlWith(
        TableXml(QStringLiteral("Customers"), QStringLiteral("UniqueID LastName Inactive"),
                 {QStringLiteral("<s>C10</s><s>Ng</s><i>0</i>"), QStringLiteral("<s>C11</s><s>Oh</s><s>yes</s>")}) +
        TableXml(QStringLiteral("Customers"), QStringLiteral("UniqueID Inactive"),
                 {QStringLiteral("<s>C12</s><i>1x</i>")}));
    EXPECT_FALSE(Import(file));
    EXPECT_TRUE(m_main->engine->LastError().contains(QStringLiteral("not an integer")))
        << m_main->engine->LastError().toStdString();
    EXPECT_EQ(m_main->DumpAll(), before);
}

KRNA_ON_BOTH_ENGINES(EngineRejectTest);

}  // namespace
}  // namespace krna::test
