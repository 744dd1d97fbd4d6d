// Export on one copy, import on another: every kind of value comes back exactly, and
// the export side keeps its promises (atomic file, bound values, order backups).
#include <time.h>
#include <QFile>
#include <QRegularExpression>
#include <limits>

#include "engine_Fixture.h"

namespace krna::test {
namespace {

// Writes awkward values into one company database, exports them to an XML file, imports that file
// into a second database and compares the two. A test builds its companies with NewCompany, then
// either exports given queries at once with Export or queues them with AddToExport and writes them
// with DoExport. The target is checked through Scalar, Count and Dump, and the file's text is read
// as well where the way a value is written matters. The fixture sets the time zone for the length
// of a test and restores it afterwards.
class EngineRoundTripTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        // A zone with daylight saving: 2024-03-31 02:30 does not exist there, and must
        // still travel unchanged.
        m_oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C runtime keeps its own idea of the zone; without this call its local time functions
        // could go on using the old one.
        tzset();
    }
    void TearDown() override
    {
        // A null array means that TZ was not set at all, which differs from TZ set to nothing.
        // Putting back an empty string would leave later tests in this process with a variable
        // they did not have before.
        if (m_oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_oldTz);
        tzset();
    }
    QByteArray m_oldTz;
};

// One row to insert. The cells are QVariants so that one column can hold SQL NULL, an empty string
// or a real value.
struct CustomerRow {
    const char* uniqueId;
    QVariant firstName;
    QVariant notes;
    QVariant balance;
    QVariant creditLimit;
    QVariant inactive;
    QVariant dateAdded;
};

TEST_P(EngineRoundTripTest, EveryValueTypeComesBackExactly)
{
    auto source = NewCompany(QStringLiteral("source"), kMainCompany);
    auto target = NewCompany(QStringLiteral("target"), kRoamingCompany);
    ASSERT_TRUE(source && target);

    const QString null;
    // QVariant() is bound as NULL, while QString(0, QChar()) is empty but not null; C1 has the
    // first in FirstName and the second in Notes. The numbers sit at the edges: 0.1 and 1/3 have
    // no exact binary form, denorm_min is the smallest double above zero, and the largest
    // qlonglong would be rounded on its way through a double. C3 adds control characters and the
    // sequence ]]>, which XML text may not hold as it stands.
    const QList<CustomerRow> rows = {
        {"C1", QVariant(), QString(0, QChar()), 0.1, -1e300, std::numeric_limits<qlonglong>::max(),
         QStringLiteral("2024-03-31 02:30:00")},
        {"C2", QString(0, QChar()), QStringLiteral("line1\r\nline2\rline3\nend\r\n"), 1.0 / 3.0,
         std::numeric_limits<double>::denorm_min(), std::numeric_limits<qlonglong>::min(), QVariant()},
        {"C3", QStringLiteral("ctl\u0001\u0008\u001f\u000b end"),
         QString::fromUtf8("emoji \xF0\x9F\x98\x80 \xE6\x97\xA5 <&>\"' ]]>"), -2.5e-10, 1e-300, -1,
         QStringLiteral("2026-12-17 14:30:05")},
        {"C4", QStringLiteral("x'); DROP TABLE Customers; --"), QStringLiteral("  blanks and\ttab  "), 123456789.125,
         QVariant(), 0, QVariant()},
    };
    for (const CustomerRow& row : rows) {
        source->Exec(QStringLiteral("INSERT INTO Customers (UniqueID, FirstName, Notes, Balance, CreditLimit, "
                                    "Inactive, DateAdded) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {QString::fromLatin1(row.uniqueId), row.firstName, row.notes, row.balance, row.creditLimit,
                      row.inactive, row.dateAdded});
    }
    // The length is given because the first byte is zero: read as a C string, this would be empty.
    const QByteArray zeros("\0\x01\xff\0", 4);
    // A1 to A3 separate bytes, no bytes and NULL. A4 has type 2, which the export query below
    // filters out, so four rows are stored and three must arrive.
    source->Exec(QStringLiteral("INSERT INTO Attachments (UniqueID, AttachmentType, FileName, Content) VALUES "
                                "('A1', 1, 'zeros.bin', ?), ('A2', 1, 'empty.bin', ?), ('A3', 1, 'none.bin', NULL), "
                                "('A4', 2, 'left out', NULL)"),
                 {zeros, QByteArray(0, '\0')});

    const QString path = PathOf(QStringLiteral("data.xml"));
    ASSERT_TRUE(
        source->Export(path, {{QStringLiteral("Customers"), QStringLiteral("SELECT * FROM vwExporting_Customers")},
                              {QStringLiteral("Attachments"),
                               QStringLiteral("SELECT * FROM vwExporting_Attachments WHERE AttachmentType <> 2 "
                                              "AND AttachmentType <> 3")}}));
    ASSERT_TRUE(target->engine->ImportFile(path)) << target->engine->LastError().toStdString();

    EXPECT_EQ(source->Dump(QStringLiteral("Customers")), target->Dump(QStringLiteral("Customers")));
    EXPECT_EQ(target->Count(QStringLiteral("Attachments")), 3);
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT Content FROM Attachments WHERE UniqueID = 'A1'")).toByteArray(),
              zeros);
    // Both checks are needed: a NULL also converts to an empty byte array, so isEmpty alone would
    // accept a lost value.
    const QVariant empty = target->Scalar(QStringLiteral("SELECT Content FROM Attachments WHERE UniqueID = 'A2'"));
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.toByteArray().isEmpty());
    EXPECT_TRUE(target->Scalar(QStringLiteral("SELECT Content FROM Attachments WHERE UniqueID = 'A3'")).isNull());

    // The points that a careless format loses, checked one by one.
    EXPECT_TRUE(target->Scalar(QStringLiteral("SELECT FirstName FROM Customers WHERE UniqueID = 'C1'")).isNull());
    const QVariant emptyText = target->Scalar(QStringLiteral("SELECT FirstName FROM Customers WHERE UniqueID = 'C2'"));
    EXPECT_FALSE(emptyText.isNull());
    // QString compares null and empty as equal, so this line cannot tell them apart; the isNull
    // check above does.
    EXPECT_EQ(emptyText.toString(), QString());
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = 'C2'")).toString(),
              QStringLiteral("line1\r\nline2\rline3\nend\r\n"));
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT FirstName FROM Customers WHERE UniqueID = 'C3'")).toString(),
              QStringLiteral("ctl\u0001\u0008\u001f\u000b end"));
    // Compared without a tolerance: the double must come back bit for bit, not merely close.
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT Balance FROM Customers WHERE UniqueID = 'C2'")).toDouble(),
              1.0 / 3.0);
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT CreditLimit FROM Customers WHERE UniqueID = 'C2'")).toDouble(),
              std::numeric_limits<double>::denorm_min());
    // The smallest qlonglong has no positive counterpart, so a reader that parsed the digits first
    // and added the sign later would overflow.
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT Inactive FROM Customers WHERE UniqueID = 'C2'")).toLongLong(),
              std::numeric_limits<qlonglong>::min());
    // The cast fetches the stored text itself, so no conversion to a date type can move the
    // missing hour. In Berlin the clocks go from 02:00 straight to 03:00 that night.
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT CAST(DateAdded AS TEXT) FROM Customers WHERE UniqueID = 'C1'"))
                  .toString(),
              QStringLiteral("2024-03-31 02:30:00"));
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT FirstName FROM Customers WHERE UniqueID = 'C4'")).toString(),
              QStringLiteral("x'); DROP TABLE Customers; --"));
    EXPECT_GT(target->Count(QStringLiteral("Customers")), 0);

    // The file carries each value with its kind.
    const QString text = ReadFile(path);
    // An XML parser turns a bare CR, and a CR LF pair, into a single LF. Each CR is therefore
    // written as a character reference, while LF can stand as it is.
    EXPECT_TRUE(text.contains(QStringLiteral("<s>line1&#13;\nline2&#13;line3\nend&#13;\n</s>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<d>2024-03-31 02:30:00</d>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<i>-9223372036854775808</i>")));
    // Seventeen significant digits are enough to get any double back exactly, which is why 0.1
    // appears in this longer form.
    EXPECT_TRUE(text.contains(QStringLiteral("<r>0.10000000000000001</r>")));
    // Base64 of the four bytes 0, 1, 255, 0: the first three give AAH/, the last one gives AA==.
    EXPECT_TRUE(text.contains(QStringLiteral("<b>AAH/AA==</b>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<x>")));
}

TEST_P(EngineRoundTripTest, QueryValuesAreBoundAndThePendingListIsUsedUp)
{
    auto source = NewCompany(QStringLiteral("source"), kMainCompany);
    auto target = NewCompany(QStringLiteral("target"), kMainCompany);
    ASSERT_TRUE(source && target);
    source->AddCustomer(QStringLiteral("C1"), QStringLiteral("O'Brien"));
    source->AddCustomer(QStringLiteral("C2"), QStringLiteral("Smith"));

    const QString first = PathOf(QStringLiteral("first.xml"));
    source->engine->ClearExports();
    // The placeholder stands in quotes and the value has a quote of its own. Pasted into the
    // statement, it would end the string after the O and break the query. The false marks these as
    // rows, not deletion records.
    source->engine->AddToExport(QStringLiteral("Customers"),
                                QStringLiteral("SELECT * FROM vwExporting_Customers WHERE LastName = '{0}'"), false,
                                {QStringLiteral("O'Brien")});
    ASSERT_TRUE(source->engine->DoExport(first)) << source->engine->LastError().toStdString();
    // A second export without new pairs holds no table: nothing is sent twice.
    const QString second = PathOf(QStringLiteral("second.xml"));
    // An empty list is no error: DoExport still succeeds and writes a file, just one without
    // tables.
    ASSERT_TRUE(source->engine->DoExport(second));
    EXPECT_FALSE(ReadFile(second).contains(QStringLiteral("<Table")));

    ASSERT_TRUE(target->engine->ImportFile(first)) << target->engine->LastError().toStdString();
    // One row of two proves that the condition was applied: Smith was not exported.
    EXPECT_EQ(target->Count(QStringLiteral("Customers")), 1);
    EXPECT_EQ(target->LastNameOf(QStringLiteral("C1")), QStringLiteral("O'Brien"));
}

TEST_P(EngineRoundTripTest, FailingQueryLeavesNoFile)
{
    auto source = NewCompany(QStringLiteral("source"), kMainCompany);
    ASSERT_TRUE(source);
    source->AddCustomer(QStringLiteral("C1"), QStringLiteral("Smith"));
    const QString path = PathOf(QStringLiteral("data.xml"));
    source->engine->AddToExport(QStringLiteral("Customers"), QStringLiteral("SELECT * FROM vwExporting_Customers"));
    // The good pair is queued first, so the failure comes from the second one and must still undo
    // the whole export. LastError has to name the table that failed.
    source->engine->AddToExport(QStringLiteral("Gizmos"), QStringLiteral("SELECT * FROM vwExporting_Gizmos"));
    EXPECT_FALSE(source->engine->DoExport(path));
    EXPECT_TRUE(source->engine->LastError().contains(QStringLiteral("Gizmos")))
        << source->engine->LastError().toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // The export's working file beside the target must be gone too, not only the final name.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));

    // A number placeholder given text fails the pair before anything runs.
    source->engine->AddToExport(QStringLiteral("Customers"),
                                QStringLiteral("SELECT * FROM vwExporting_Customers WHERE ID = {0}"), false,
                                {QStringLiteral("1 OR 1=1")});
    EXPECT_FALSE(source->engine->DoExport(path));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_P(EngineRoundTripTest, ExportOrderWritesTheOrderWithItsItems)
{
    auto source = NewCompany(QStringLiteral("source"), kMainCompany);
    auto target = NewCompany(QStringLiteral("target"), kMainCompany);
    ASSERT_TRUE(source && target);
    source->Exec(
        QStringLiteral("INSERT INTO Orders (UniqueID, OrderNumber, Notes) VALUES ('O1', 512, 'first'), "
                       "('O2', 513, 'second')"));
    source->Exec(
        QStringLiteral("INSERT INTO OrderItems (UniqueID, OrderUniqueID, LineNumber, Amount) VALUES "
                       "('I1', 'O1', 1, 10.5), ('I2', 'O1', 2, 20.25), ('I3', 'O2', 1, 99)"));
    // ExportOrder takes the row's ID in this database, which the insert left to the database, so
    // it is looked up by UniqueID.
    const qint32 orderId = source->Scalar(QStringLiteral("SELECT ID FROM Orders WHERE UniqueID = 'O1'")).toInt();

    const QString path = PathOf(QStringLiteral("order.xml"));
    // A pair that is already waiting must not slip into the order's file; the check for the
    // Customers table below relies on it.
    source->engine->AddToExport(QStringLiteral("Customers"), QStringLiteral("SELECT * FROM vwExporting_Customers"));
    ASSERT_TRUE(source->engine->ExportOrder(orderId, path)) << source->engine->LastError().toStdString();
    const QString text = ReadFile(path);
    EXPECT_FALSE(text.contains(QStringLiteral("name=\"Customers\"")));

    ASSERT_TRUE(target->engine->ImportFile(path)) << target->engine->LastError().toStdString();
    // The target should equal the source without O2. The pattern removes that row's line together
    // with the line break before it, so no blank line is left to spoil the comparison.
    EXPECT_EQ(target->Dump(QStringLiteral("Orders")),
              source->Dump(QStringLiteral("Orders"))
                  .replace(QRegularExpression(QStringLiteral("\n[^\n]*'O2'[^\n]*")), QString()));
    // I1 and I2 belong to O1; I3 belongs to O2 and must stay behind.
    EXPECT_EQ(target->Count(QStringLiteral("OrderItems")), 2);
    EXPECT_EQ(target->Scalar(QStringLiteral("SELECT COUNT(*) FROM OrderItems WHERE OrderUniqueID = 'O1'")).toInt(), 2);

    // The source holds two orders, so this ID matches none. That has to be a failure with a
    // message, not a file without an order.
    EXPECT_FALSE(source->engine->ExportOrder(orderId + 1000, PathOf(QStringLiteral("none.xml"))));
    EXPECT_FALSE(source->engine->LastError().isEmpty());
    EXPECT_FALSE(QFile::exists(PathOf(QStringLiteral("none.xml"))));
}

KRNA_ON_BOTH_ENGINES(EngineRoundTripTest);

}  // namespace
}  // namespace krna::test
