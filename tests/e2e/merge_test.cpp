// Two computers editing different fields of one customer before either syncs, with real
// agent and company-tool processes: every copy ends with both edits (docs/conflicts.md).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace krna::e2e
