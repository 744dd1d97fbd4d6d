// No echo and nothing lost: what an import journals on the main system and on a
// roaming copy, and the roaming copy's unsent local changes.
#include <QSqlQuery>

#include "engine_Fixture.h"

namespace krna::test {
namespace {

class EngineSyncTest : public EngineTest {
protected:
    // Exports the journal entries of `from` above `afterId` the way the change export
    // does: the row from its view for inserts and updates, a deletion record for deletes.
    QString ExportJournal(EngineCompany& from, qlonglong afterId, const QString& fileName)
    {
        QSqlQuery entries(from.db().Connection());
        entries.prepare(
            QStringLiteral("SELECT ID, TableName, RecordID, AuditType FROM AuditLog WHERE ID > ? ORDER BY ID"));
        entries.addBindValue(afterId);
        EXPECT_TRUE(entries.exec());
        from.engine->ClearExports();
        while (entries.next()) {
            const QString table = entries.value(1).toString();
            if (entries.value(3).toInt() == 3)
                from.engine->AddToExport(table,
                                         QStringLiteral("SELECT AddedOn AS DeletedOn, AuditUniqueID AS UniqueID FROM "
                                                        "AuditLog WHERE ID = {0}"),
                                         true, {entries.value(0).toLongLong()});
            else
                from.engine->AddToExport(table,
                                         QStringLiteral("SELECT * FROM vwExporting_%1 WHERE ID = {0}").arg(table),
                                         false, {entries.value(2).toLongLong()});
        }
        const QString path = PathOf(fileName);
        EXPECT_TRUE(from.engine->DoExport(path)) << from.engine->LastError().toStdString();
        return path;
    }

    qlonglong MaxAuditId(EngineCompany& company)
    {
        return company.Scalar(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM AuditLog")).toLongLong();
    }

    qint64 JournalEntries(EngineCompany& company, const QString& uniqueId, int auditType)
    {
        return company
            .Scalar(QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE AuditUniqueID = ? AND AuditType = ? AND "
                                   "TableName = 'Customers'"),
                    {uniqueId, auditType})
            .toLongLong();
    }
};

TEST_P(EngineSyncTest, MainJournalsEachArrivingChangeOnceSoThatItTravelsOn)
{
    auto main = NewCompany(QStringLiteral("main"), kMainCompany);
    auto laptopA = NewCompany(QStringLiteral("laptopa"), kRoamingCompany);
    auto laptopB = NewCompany(QStringLiteral("laptopb"), kRoamingCompany);
    ASSERT_TRUE(main && laptopA && laptopB);
    main->AddCustomer(QStringLiteral("C1"), QStringLiteral("Smith"));
    main->AddCustomer(QStringLiteral("C2"), QStringLiteral("Jones"));
    const QString initial = ExportJournal(*main, 0, QStringLiteral("initial.xml"));
    ASSERT_TRUE(laptopA->engine->ImportFile(initial)) << laptopA->engine->LastError().toStdString();
    ASSERT_TRUE(laptopB->engine->ImportFile(initial)) << laptopB->engine->LastError().toStdString();
    EXPECT_EQ(laptopA->Count(QStringLiteral("AuditLog")), 0);

    // Workstation A edits C1, adds C3 and deletes C2.
    laptopA->Exec(QStringLiteral("UPDATE Customers SET LastName = 'Smith-A' WHERE UniqueID = 'C1'"));
    laptopA->AddCustomer(QStringLiteral("C3"), QStringLiteral("Brown"));
    laptopA->Exec(QStringLiteral("DELETE FROM Customers WHERE UniqueID = 'C2'"));
    const QString fromA = ExportJournal(*laptopA, 0, QStringLiteral("fromA.xml"));

    const qlonglong mainMark = MaxAuditId(*main);
    ASSERT_TRUE(main->engine->ImportFile(fromA)) << main->engine->LastError().toStdString();
    EXPECT_EQ(main->LastNameOf(QStringLiteral("C1")), QStringLiteral("Smith-A"));
    EXPECT_EQ(main->LastNameOf(QStringLiteral("C2")), QStringLiteral("(no row)"));
    EXPECT_EQ(main->LastNameOf(QStringLiteral("C3")), QStringLiteral("Brown"));
    // Each change is journalled on the main system exactly once.
    EXPECT_EQ(main->Scalar(QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE ID > ?"), {mainMark}).toLongLong(), 3);
    EXPECT_EQ(JournalEntries(*main, QStringLiteral("C1"), 2), 1);
    EXPECT_EQ(JournalEntries(*main, QStringLiteral("C3"), 1), 1);
    EXPECT_EQ(JournalEntries(*main, QStringLiteral("C2"), 3), 1);

    // ... so that the main system's change file brings them to workstation B.
    const QString toB = ExportJournal(*main, mainMark, QStringLiteral("toB.xml"));
    ASSERT_TRUE(laptopB->engine->ImportFile(toB)) << laptopB->engine->LastError().toStdString();
    EXPECT_EQ(laptopB->Dump(QStringLiteral("Customers")), main->Dump(QStringLiteral("Customers")));
    EXPECT_EQ(laptopB->Count(QStringLiteral("AuditLog")), 0);
}

TEST_P(EngineSyncTest, RoamingKeepsAnUnsentLocalChangeUntilItHasBeenSent)
{
    auto main = NewCompany(QStringLiteral("main"), kMainCompany);
    auto laptop = NewCompany(QStringLiteral("laptop"), kRoamingCompany);
    ASSERT_TRUE(main && laptop);
    main->AddCustomer(QStringLiteral("C1"), QStringLiteral("Smith"));
    main->AddCustomer(QStringLiteral("C2"), QStringLiteral("Jones"));
    main->AddCustomer(QStringLiteral("C3"), QStringLiteral("Brown"));
    ASSERT_TRUE(laptop->engine->ImportFile(ExportJournal(*main, 0, QStringLiteral("initial.xml"))));
    ASSERT_EQ(laptop->Count(QStringLiteral("AuditLog")), 0);

    // The laptop edits C1 and C3; the change is journalled and not yet sent.
    laptop->Exec(QStringLiteral("UPDATE Customers SET LastName = 'Smith-local' WHERE UniqueID = 'C1'"));
    laptop->Exec(QStringLiteral("UPDATE Customers SET LastName = 'Brown-local' WHERE UniqueID = 'C3'"));
    const qlonglong journalled = laptop->Count(QStringLiteral("AuditLog"));
    ASSERT_EQ(journalled, 2);

    // Meanwhile the main system changes C1 and C2 and deletes C3.
    const qlonglong mark = MaxAuditId(*main);
    main->Exec(QStringLiteral("UPDATE Customers SET LastName = 'Smith-main' WHERE UniqueID = 'C1'"));
    main->Exec(QStringLiteral("UPDATE Customers SET LastName = 'Jones-main' WHERE UniqueID = 'C2'"));
    main->Exec(QStringLiteral("DELETE FROM Customers WHERE UniqueID = 'C3'"));
    const QString fromMain = ExportJournal(*main, mark, QStringLiteral("fromMain.xml"));

    ASSERT_TRUE(laptop->engine->ImportFile(fromMain)) << laptop->engine->LastError().toStdString();
    EXPECT_EQ(laptop->LastNameOf(QStringLiteral("C1")), QStringLiteral("Smith-local"));
    EXPECT_EQ(laptop->LastNameOf(QStringLiteral("C2")), QStringLiteral("Jones-main"));
    EXPECT_EQ(laptop->LastNameOf(QStringLiteral("C3")), QStringLiteral("Brown-local"));
    EXPECT_EQ(laptop->Count(QStringLiteral("AuditLog")), journalled);  // the import journals nothing
    EXPECT_EQ(laptop->Scalar(QStringLiteral("SELECT Suppressed FROM JournalControl")).toInt(), 0);
    // One notice per row kept, naming the table and the row.
    EXPECT_EQ(laptop->Count(QStringLiteral("Events")), 2);
    EXPECT_EQ(laptop
                  ->Scalar(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '%Customers%' AND Message "
                                          "LIKE '%''C1''%'"))
                  .toLongLong(),
              1);
    EXPECT_EQ(laptop->Scalar(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '%''C3''%'")).toLongLong(),
              1);

    // Once the laptop has sent its changes (LastAuditID passed them), the main
    // system's version is taken.
    laptop->Exec(QStringLiteral("UPDATE Company SET LastAuditID = ?"), {MaxAuditId(*laptop)});
    ASSERT_TRUE(laptop->engine->ImportFile(fromMain)) << laptop->engine->LastError().toStdString();
    EXPECT_EQ(laptop->LastNameOf(QStringLiteral("C1")), QStringLiteral("Smith-main"));
    EXPECT_EQ(laptop->LastNameOf(QStringLiteral("C3")), QStringLiteral("(no row)"));
    EXPECT_EQ(laptop->Count(QStringLiteral("Events")), 2);
    EXPECT_EQ(laptop->Count(QStringLiteral("AuditLog")), journalled);
}

KRNA_ON_BOTH_ENGINES(EngineSyncTest);

}  // namespace
}  // namespace krna::test
