// Two or three computers editing different fields of one record before they sync: every
// edit survives on every copy, whichever computer passes first (docs/conflicts.md). The
// passes are the agent's own sequences on the in-process fleet; the ledger is the list of
// edits, checked field by field on every copy, and then the copies compare equal.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/SyncFleet.h"

namespace krna::test {
namespace {

struct Edit {
    char copy;  // 'M' main, 'A' or 'B' a workstation
    const char* table;
    const char* column;
    const char* value;
    int record = 1;  // the record's ID on the main system (the row's UniqueID is looked up there)
};

// Edits, then passes, in the order written: a letter is an edit round's pass ('M', 'A',
// 'B'); '|' starts the next round of edits. Every copy then settles with two cycles.
struct MergeCase {
    const char* name;
    std::vector<std::vector<Edit>> rounds;
    const char* passes;
};

void PrintTo(const MergeCase& row, std::ostream* out)
{
    *out << row.name;
}

const MergeCase kCases[] = {
    // The office changes Phone1, a laptop Notes: the laptop's file reaches the main
    // system first, or the main system's file reaches the laptop while its edit is unsent.
    {"OfficePhoneLaptopNotesLaptopFirst",
     {{{'M', "Customers", "Phone1", "555-0100"}, {'A', "Customers", "Notes", "from laptop A"}}},
     "ABMAB"},
    {"OfficePhoneLaptopNotesOfficeFirst",
     {{{'M', "Customers", "Phone1", "555-0100"}, {'A', "Customers", "Notes", "from laptop A"}}},
     "MABMAB"},
    // Laptop A changes Email, laptop B Phone2: laptop → main → other laptop.
    {"TwoLaptopsTwoFields",
     {{{'A', "Customers", "Email", "a@example.com"}, {'B', "Customers", "Phone2", "555-0202"}}},
     "ABMAB"},
    {"TwoLaptopsTwoFieldsOtherOrder",
     {{{'A', "Customers", "Email", "a@example.com"}, {'B', "Customers", "Phone2", "555-0202"}}},
     "BAMBA"},
    // Several edits of one row in one range on each side.
    {"SeveralEditsInOneRange",
     {{{'A', "Customers", "Notes", "first"},
       {'M', "Customers", "Email", "office@example.com"},
       {'A', "Customers", "Phone2", "555-0303"},
       {'A', "Customers", "Notes", "second"},
       {'B', "Customers", "Phone1", "555-0404"},
       {'M', "Customers", "LastName", "Office"}}},
     "MABMAB"},
    // Each computer keeps to its own field of shared records over several rounds, the
    // files crossing on the way (the campaign's shared customers, without the kills).
    {"EachComputerItsOwnField",
     {{{'M', "Customers", "Email", "m1", 1},
       {'A', "Customers", "Notes", "a1", 1},
       {'B', "Customers", "Phone2", "b1", 2}},
      {{'M', "Customers", "Email", "m2", 2},
       {'A', "Customers", "Notes", "a2", 2},
       {'B', "Customers", "Phone2", "b2", 1}},
      {{'M', "Customers", "Email", "m3", 1},
       {'A', "Customers", "Notes", "a3", 1},
       {'B', "Customers", "Phone2", "b3", 1}}},
     "AM|BMA|MBA"},
    // Orders and their items that travel as changes.
    {"OrderAndItems",
     {{{'M', "Orders", "Notes", "office note"},
       {'A', "Orders", "OrderStatusCodeUniqueID", "S-1"},
       {'B', "OrderItems", "Description", "Pleated"},
       {'M', "OrderItems", "MeasurementUniqueID", "M-1"}}},
     "MABMAB"},
};

class MergeFields : public FleetTest, public ::testing::WithParamInterface<std::tuple<MergeCase, SqlEngine>> {
protected:
    MergeFields() : FleetTest(std::get<1>(GetParam())) {}

    const TestCompany& Copy(char copy) const { return copy == 'M' ? m_main : copy == 'A' ? m_a : m_b; }
    TestComputer& Pc(char copy) { return copy == 'M' ? m_mainPc : copy == 'A' ? m_aPc : m_bPc; }

    QString UniqueIdOf(const Edit& edit)
    {
        return MainValue(QStringLiteral("SELECT UniqueID FROM %1 WHERE ID = {0}").arg(QLatin1String(edit.table)),
                         {edit.record});
    }

    void Pass(char copy)
    {
        if (copy == 'M')
            RunMain();
        else
            RunRoaming(Pc(copy), Copy(copy));
    }

    // An order with one item on the main system, on every copy once it has travelled.
    void ShareAnOrder()
    {
        const QString customer = MainValue(QStringLiteral("SELECT UniqueID FROM Customers WHERE ID = 1"));
        Exec(m_main.psd,
             QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State, CustomerUniqueID, Total, Notes) "
                            "VALUES (9001, 1, 1, '{0}', 100.0, 'new')"),
             {customer});
        const QString order = MainValue(QStringLiteral("SELECT UniqueID FROM Orders WHERE OrderNumber = 9001"));
        Exec(m_main.psd,
             QStringLiteral("INSERT INTO OrderItems (OrderUniqueID, LineNumber, Description, Quantity, Price) "
                            "VALUES ('{0}', 1, 'Drape', 1, 100.0)"),
             {order});
        Cycle();
    }
};

TEST_P(MergeFields, EveryEditOfEveryFieldSurvivesOnEveryCopy)
{
    const MergeCase& row = std::get<0>(GetParam());
    bool orders = false;
    for (const auto& round : row.rounds)
        for (const Edit& edit : round) orders |= QLatin1String(edit.table).startsWith(QLatin1String("Order"));
    if (orders)
        ShareAnOrder();
    // The record's ID on the main system: the order made above is the newest.
    auto recordOf = [&](const Edit& edit) {
        if (!QLatin1String(edit.table).startsWith(QLatin1String("Order")))
            return edit.record;
        return int(MainNumber(QStringLiteral("SELECT MAX(ID) FROM %1").arg(QLatin1String(edit.table))));
    };

    // The ledger: the last value each (table, row, column) was given.
    std::map<std::tuple<QString, QString, QString>, QString> expected;
    const QStringList passRounds = QString::fromLatin1(row.passes).split(QLatin1Char('|'));
    ASSERT_EQ(passRounds.size(), qsizetype(row.rounds.size()));
    for (size_t r = 0; r < row.rounds.size(); ++r) {
        for (Edit edit : row.rounds[r]) {
            edit.record = recordOf(edit);
            const QString uniqueId = UniqueIdOf(edit);
            ASSERT_FALSE(uniqueId.isEmpty()) << edit.table << " " << edit.record;
            ASSERT_EQ(Exec(Copy(edit.copy).psd,
                           QStringLiteral("UPDATE %1 SET %2 = '{0}' WHERE UniqueID = '{1}'")
                               .arg(QLatin1String(edit.table), QLatin1String(edit.column)),
                           {QString::fromLatin1(edit.value), uniqueId}),
                      1)
                << edit.copy << " " << edit.table << "." << edit.column;
            expected[{QString::fromLatin1(edit.table), uniqueId, QString::fromLatin1(edit.column)}] =
                QString::fromLatin1(edit.value);
        }
        for (const QChar pass : passRounds.at(qsizetype(r))) Pass(char(pass.toLatin1()));
    }
    Cycle();
    Cycle();

    for (const char copy : {'M', 'A', 'B'}) {
        for (const auto& [key, value] : expected) {
            const auto& [table, uniqueId, column] = key;
            EXPECT_EQ(Scalar(Copy(copy).psd,
                             QStringLiteral("SELECT %1 FROM %2 WHERE UniqueID = '{0}'").arg(column, table), {uniqueId}),
                      value)
                << "copy " << copy << ": " << table.toStdString() << "." << column.toStdString();
        }
    }
    ExpectCopiesEqual();
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeFields, ::testing::Combine(::testing::ValuesIn(kCases), BothEngines()),
                         RowOnEngineName<MergeCase>);

// A row inserted on a laptop and edited again in the same range arrives whole, and the
// fields the others then change of it each survive.
class MergeInserted : public FleetTest, public ::testing::WithParamInterface<SqlEngine> {
protected:
    MergeInserted() : FleetTest(GetParam()) {}
};

TEST_P(MergeInserted, ARowInsertedAndEditedInOneRangeArrivesWholeAndMergesLater)
{
    const QString customer = NewCustomer(m_a.psd, QStringLiteral("L-1"), QStringLiteral("Nora"));
    Exec(m_a.psd, QStringLiteral("UPDATE Customers SET Notes = 'edited' WHERE UniqueID = '{0}'"), {customer});
    Exec(m_a.psd, QStringLiteral("UPDATE Customers SET Email = 'nora@example.com' WHERE UniqueID = '{0}'"), {customer});
    Cycle();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b}) {
        EXPECT_EQ(Scalar(copy->psd,
                         QStringLiteral("SELECT FirstName || '|' || Notes || '|' || Email FROM Customers "
                                        "WHERE UniqueID = '{0}'"),
                         {customer}),
                  QStringLiteral("Nora|edited|nora@example.com"));
    }

    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Phone1 = 'office' WHERE UniqueID = '{0}'"), {customer});
    Exec(m_a.psd, QStringLiteral("UPDATE Customers SET Notes = 'laptop A' WHERE UniqueID = '{0}'"), {customer});
    Exec(m_b.psd, QStringLiteral("UPDATE Customers SET Phone2 = 'laptop B' WHERE UniqueID = '{0}'"), {customer});
    RunMain();
    Cycle();
    Cycle();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b}) {
        EXPECT_EQ(Scalar(copy->psd,
                         QStringLiteral("SELECT FirstName || '|' || Notes || '|' || Email || '|' || Phone1 "
                                        "|| '|' || Phone2 FROM Customers WHERE UniqueID = '{0}'"),
                         {customer}),
                  QStringLiteral("Nora|laptop A|nora@example.com|office|laptop B"));
    }
    ExpectCopiesEqual();
}

KRNA_ON_BOTH_ENGINES(MergeInserted);

// Two computers changing the same field, or one deleting a record the other edits: the
// change that reaches the main system last wins on every copy, and the side that lost is
// kept once, as one row of SyncConflicts on the copy that met it.
struct ConflictCase {
    const char* name;
    char first;             // 'M', 'A' or 'B': its edit
    const char* firstEdit;  // SQL on customer {0}: "UPDATE ..." or "DELETE ..."
    char second;
    const char* secondEdit;
    const char* passes;
    const char* after;  // Notes of the customer on every copy after the passes; "" when the row is gone
    int kind;           // SyncConflicts.Kind of the one conflict kept
    const char* lost;   // its LostValue
};

void PrintTo(const ConflictCase& row, std::ostream* out)
{
    *out << row.name;
}

const char* const kNotesM = "UPDATE Customers SET Notes = 'office' WHERE UniqueID = '{0}'";
const char* const kNotesA = "UPDATE Customers SET Notes = 'laptop A' WHERE UniqueID = '{0}'";
const char* const kNotesB = "UPDATE Customers SET Notes = 'laptop B' WHERE UniqueID = '{0}'";
const char* const kDelete = "DELETE FROM Customers WHERE UniqueID = '{0}'";

const ConflictCase kConflictCases[] = {
    // The office and a laptop both change Notes: the laptop's change reaches the main
    // system last, whoever passes first.
    {"OfficeAndLaptopLaptopFirst", 'M', kNotesM, 'A', kNotesA, "ABMAB", "laptop A", 1, "office"},
    {"OfficeAndLaptopOfficeFirst", 'M', kNotesM, 'A', kNotesA, "MABMAB", "laptop A", 1, "office"},
    // Two laptops: B's change reaches the main system after A's has been sent to B.
    {"TwoLaptops", 'A', kNotesA, 'B', kNotesB, "AMBMAB", "laptop B", 1, "laptop A"},
    // The office deletes a customer that a laptop edits: the edit reaches the main system
    // last, the customer stands again, and the deletion is listed.
    {"OfficeDeletesLaptopEditsLaptopFirst", 'M', kDelete, 'A', kNotesA, "ABMAB", "laptop A", 2, "deleted"},
    {"OfficeDeletesLaptopEditsOfficeFirst", 'M', kDelete, 'A', kNotesA, "MABMAB", "laptop A", 2, "deleted"},
    // A laptop deletes a customer the office edits: the deletion reaches the main system
    // last, and the edited row is kept to be restored.
    {"LaptopDeletesOfficeEditsLaptopFirst", 'A', kDelete, 'M', kNotesM, "ABMAB", "", 3, ""},
    {"LaptopDeletesOfficeEditsOfficeFirst", 'A', kDelete, 'M', kNotesM, "MABMAB", "", 3, ""},
};

class Conflicts : public FleetTest, public ::testing::WithParamInterface<std::tuple<ConflictCase, SqlEngine>> {
protected:
    Conflicts() : FleetTest(std::get<1>(GetParam())) {}
    const TestCompany& Copy(char copy) const { return copy == 'M' ? m_main : copy == 'A' ? m_a : m_b; }
    TestComputer& Pc(char copy) { return copy == 'M' ? m_mainPc : copy == 'A' ? m_aPc : m_bPc; }
};

TEST_P(Conflicts, OneValueStandsEverywhereAndTheLoserIsKeptOnce)
{
    const ConflictCase& row = std::get<0>(GetParam());
    const QString customer = MainValue(QStringLiteral("SELECT UniqueID FROM Customers WHERE ID = 2"));
    ASSERT_EQ(Exec(Copy(row.first).psd, QString::fromLatin1(row.firstEdit), {customer}), 1);
    ASSERT_EQ(Exec(Copy(row.second).psd, QString::fromLatin1(row.secondEdit), {customer}), 1);
    for (const char pass : std::string(row.passes)) {
        if (pass == 'M')
            RunMain();
        else
            RunRoaming(Pc(pass), Copy(pass));
    }
    Cycle();
    Cycle();

    qint64 kept = 0;
    for (const char copy : {'M', 'A', 'B'}) {
        EXPECT_EQ(
            Scalar(Copy(copy).psd, QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = '{0}'"), {customer}),
            QLatin1String(row.after))
            << "copy " << copy;
        kept += Number(Copy(copy).psd, QStringLiteral("SELECT COUNT(*) FROM SyncConflicts"));
        if (Number(Copy(copy).psd, QStringLiteral("SELECT COUNT(*) FROM SyncConflicts")) == 1) {
            EXPECT_EQ(Scalar(Copy(copy).psd,
                             QStringLiteral("SELECT Kind || '|' || RowUniqueID || '|' || COALESCE(LostValue, '') FROM "
                                            "SyncConflicts")),
                      QStringLiteral("%1|%2|%3").arg(row.kind).arg(customer, QLatin1String(row.lost)))
                << "copy " << copy;
            if (row.kind == 3) {
                EXPECT_TRUE(Scalar(Copy(copy).psd, QStringLiteral("SELECT RowData FROM SyncConflicts"))
                                .contains(QStringLiteral("office")))
                    << "the row kept holds the office's edit";
            }
        }
    }
    EXPECT_EQ(kept, 1) << "one conflict, kept once";
    ExpectCopiesEqual();
}

INSTANTIATE_TEST_SUITE_P(Cases, Conflicts, ::testing::Combine(::testing::ValuesIn(kConflictCases), BothEngines()),
                         RowOnEngineName<ConflictCase>);

}  // namespace
}  // namespace krna::test
