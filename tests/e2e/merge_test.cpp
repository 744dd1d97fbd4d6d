// Two computers editing different fields of one customer before either syncs, with real
// agent and company-tool processes: every copy ends with both edits (docs/conflicts.md).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ProcessFleet.h"

namespace krna::e2e {
namespace {

struct FieldEdit {
    int computer;  // 0 the main system, n laptop n
    const char* column;
    const char* value;
    int customer;  // Customers.ID on the main system
};

struct FieldCase {
    const char* name;
    std::vector<FieldEdit> edits;
    std::vector<int> passes;  // computers in pass order, before the settling rounds
};

const FieldCase kFieldCases[] = {
    // The office changes customer 3's Phone1, a laptop its Notes.
    {"OfficePhoneLaptopNotes", {{0, "Phone1", "555-0103", 3}, {1, "Notes", "laptop notes", 3}}, {0, 1, 0, 1}},
    // Laptop A changes customer 4's Email, laptop B its Phone2.
    {"TwoLaptopsTwoFields", {{1, "Email", "a@example.com", 4}, {2, "Phone2", "555-0204", 4}}, {1, 2, 0, 1, 2}},
    // Three computers, each its own field of two shared customers, files crossing.
    {"EachComputerItsOwnField",
     {{0, "Email", "office-1", 1},
      {1, "Notes", "a-1", 1},
      {2, "Phone2", "b-1", 1},
      {0, "Email", "office-2", 2},
      {1, "Notes", "a-2", 2},
      {2, "Phone2", "b-2", 2}},
     {0, 2, 1, 0}},
};

class RealMerge : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RealMerge, BothEditsSurviveOnEveryCopy)
{
    const FieldCase& row = GetParam();
    ProcessFleet fleet(2);
    QString why;
    ASSERT_TRUE(fleet.Create(6, &why)) << why.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why)) << why.toStdString();
    auto pc = [&](int n) -> SimComputer& { return n == 0 ? fleet.Main() : fleet.Laptop(n); };

    std::vector<std::pair<QString, const FieldEdit*>> ledger;  // UniqueID, edit
    for (const FieldEdit& edit : row.edits) {
        const QString uniqueId = fleet.Value(
            fleet.Main(), QStringLiteral("SELECT UniqueID FROM Customers WHERE ID = %1").arg(edit.customer));
        ASSERT_FALSE(uniqueId.isEmpty());
        ASSERT_TRUE(fleet.Sql(pc(edit.computer),
                              QStringLiteral("UPDATE Customers SET %1 = '%2' WHERE UniqueID = '%3'")
                                  .arg(QLatin1String(edit.column), QLatin1String(edit.value), uniqueId),
                              &why))
            << why.toStdString();
        ledger.emplace_back(uniqueId, &edit);
    }
    for (const int n : row.passes) ASSERT_TRUE(fleet.Pass(pc(n), &why)) << why.toStdString();
    for (int round = 0; round < 2; ++round) {
        for (const int n : {1, 2, 0}) ASSERT_TRUE(fleet.Pass(pc(n), &why)) << why.toStdString();
    }
    for (const int n : {1, 2}) ASSERT_TRUE(fleet.Pass(pc(n), &why)) << why.toStdString();

    for (const int n : {0, 1, 2}) {
        for (const auto& [uniqueId, edit] : ledger) {
            EXPECT_EQ(fleet.Value(pc(n), QStringLiteral("SELECT %1 FROM Customers WHERE UniqueID = '%2'")
                                             .arg(QLatin1String(edit->column), uniqueId)),
                      QLatin1String(edit->value))
                << "computer " << n << ", " << edit->column << " of customer " << edit->customer;
        }
    }
    EXPECT_TRUE(fleet.AllEqual(&why)) << why.toStdString();
}

void PrintTo(const FieldCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string CaseName(const ::testing::TestParamInfo<FieldCase>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RealMerge, ::testing::ValuesIn(kFieldCases), CaseName);

// Rows 3 and 4 of the issue with real processes: the office and a laptop change one
// customer's Notes, or the office deletes a customer the laptop edits. One outcome on
// every copy, one conflict kept, listed by krna5admin conflicts and counted by status;
// --restore brings the losing side back on every copy.
struct ConflictRun {
    const char* name;
    const char* officeEdit;    // on customer %1
    const char* after;         // Notes on every copy after the passes
    const char* kind;          // as `conflicts --json` names it
    const char* afterRestore;  // Notes on every copy once the loser is restored; "" the row is gone
};

void PrintTo(const ConflictRun& row, std::ostream* out)
{
    *out << row.name;
}

const ConflictRun kConflictRuns[] = {
    {"SameField", "UPDATE Customers SET Notes = 'office' WHERE UniqueID = '%1'", "laptop", "field", "office"},
    {"DeleteAgainstEdit", "DELETE FROM Customers WHERE UniqueID = '%1'", "laptop", "undone deletion", ""},
};

class RealConflict : public ::testing::TestWithParam<ConflictRun> {};

TEST_P(RealConflict, OneValueEverywhereOneConflictKeptAndRestorable)
{
    const ConflictRun& row = GetParam();
    ProcessFleet fleet(2);
    QString why;
    ASSERT_TRUE(fleet.Create(6, &why)) << why.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why)) << why.toStdString();
    SimComputer& main = fleet.Main();
    SimComputer& laptop = fleet.Laptop(1);
    const QString customer = fleet.Value(main, QStringLiteral("SELECT UniqueID FROM Customers WHERE ID = 5"));
    ASSERT_TRUE(fleet.Sql(main, QString::fromLatin1(row.officeEdit).arg(customer), &why)) << why.toStdString();
    ASSERT_TRUE(fleet.Sql(
        laptop, QStringLiteral("UPDATE Customers SET Notes = 'laptop' WHERE UniqueID = '%1'").arg(customer), &why))
        << why.toStdString();
    auto settle = [&] {
        for (int round = 0; round < 2; ++round) {
            for (SimComputer* pc : {&laptop, &fleet.Laptop(2), &main})
                ASSERT_TRUE(fleet.Pass(*pc, &why)) << why.toStdString();
        }
        for (SimComputer* pc : {&laptop, &fleet.Laptop(2)}) ASSERT_TRUE(fleet.Pass(*pc, &why)) << why.toStdString();
    };
    ASSERT_TRUE(fleet.Pass(main, &why)) << why.toStdString();  // the office's change leaves first
    settle();
    const QString notes =
        QStringLiteral("SELECT COALESCE(Notes, '') FROM Customers WHERE UniqueID = '%1'").arg(customer);
    for (SimComputer* pc : {&main, &laptop, &fleet.Laptop(2)})
        EXPECT_EQ(fleet.Value(*pc, notes), QLatin1String(row.after)) << pc->Name().toStdString();
    EXPECT_TRUE(fleet.AllEqual(&why)) << why.toStdString();

    // The laptop met the office's change while its own was unsent: it keeps the conflict.
    RunResult listed =
        laptop.Admin({QStringLiteral("conflicts"), QStringLiteral("--psd"), laptop.Psd(), QStringLiteral("--json")});
    ASSERT_TRUE(listed.ok()) << Describe(listed).toStdString();
    const QJsonObject all = QJsonDocument::fromJson(listed.out.toUtf8()).object();
    ASSERT_EQ(all.value(QStringLiteral("open")).toInt(), 1) << listed.out.toStdString();
    const QJsonObject conflict = all.value(QStringLiteral("conflicts")).toArray().at(0).toObject();
    EXPECT_EQ(conflict.value(QStringLiteral("kind")).toString(), QLatin1String(row.kind));
    EXPECT_EQ(conflict.value(QStringLiteral("uniqueId")).toString(), customer);
    for (SimComputer* pc : {&main, &fleet.Laptop(2)}) {
        const RunResult none =
            pc->Admin({QStringLiteral("conflicts"), QStringLiteral("--psd"), pc->Psd(), QStringLiteral("--json")});
        EXPECT_EQ(QJsonDocument::fromJson(none.out.toUtf8()).object().value(QStringLiteral("open")).toInt(), 0)
            << pc->Name().toStdString() << ": the conflict is kept once";
    }
    RunResult status =
        laptop.Admin({QStringLiteral("status"), QStringLiteral("--psd"), laptop.Psd(), QStringLiteral("--json")});
    EXPECT_EQ(QJsonDocument::fromJson(status.out.toUtf8()).object().value(QStringLiteral("conflicts")).toInt(), 1)
        << status.out.toStdString();

    // The pass's line for the company (the Status tab's list, standard error) counts it.
    const RunResult pass = laptop.Pass();
    EXPECT_TRUE(pass.err.contains(QStringLiteral("; 1 conflict(s) kept (krna5admin conflicts)")))
        << pass.err.toStdString();

    const QString id = QString::number(conflict.value(QStringLiteral("id")).toInt());
    RunResult restored = laptop.Admin(
        {QStringLiteral("conflicts"), QStringLiteral("--psd"), laptop.Psd(), QStringLiteral("--restore"), id});
    ASSERT_TRUE(restored.ok()) << Describe(restored).toStdString();
    settle();
    for (SimComputer* pc : {&main, &laptop, &fleet.Laptop(2)})
        EXPECT_EQ(fleet.Value(*pc, notes), QLatin1String(row.afterRestore)) << pc->Name().toStdString();
    EXPECT_TRUE(fleet.AllEqual(&why)) << why.toStdString();
    status = laptop.Admin({QStringLiteral("status"), QStringLiteral("--psd"), laptop.Psd()});
    EXPECT_TRUE(status.out.contains(QStringLiteral("Conflicts open: 0"))) << status.out.toStdString();
}

std::string ConflictName(const ::testing::TestParamInfo<ConflictRun>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, RealConflict, ::testing::ValuesIn(kConflictRuns), ConflictName);

}  // namespace
}  // namespace krna::e2e
