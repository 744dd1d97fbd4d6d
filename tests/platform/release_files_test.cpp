// Change files kept in tests/data/release-files (made by tests/data/release-files/make.sh):
// those of the release before changes named their fields ("today-") are applied whole,
// as that release applied them; those of this release ("fields-") write the fields
// their sender changed and keep the receiver's other fields. The same customer stands in
// the receiving copy beforehand with values of its own in every field the files touch.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "platform/DataXmlImport.h"
#include "platform/Database.h"
#include "support/FreshCompany.h"

namespace krna::test {
namespace {

struct ReleaseFile {
    const char* name;
    const char* file;
    const char* customer;  // UniqueID of customer 1 (the seed of each run names it anew)
    // Customer 1 after the import: Phone1|Notes|Email.
    const char* after;
    bool insertsNora;  // the laptop's new customer, made and edited in one range
};

const ReleaseFile kFiles[] = {
    // Today's release: the whole row, also the Email the laptop never touched.
    {"TodaysLaptopFile", "today-laptop-to-main.xml", "8274F48D-1FA9-4F01-A7DC-000000000000",
     "555-0101|Notes from the laptop|emily0@example.net", true},
    {"TodaysMainFile", "today-main-to-laptop.xml", "8274F48D-1FA9-4F01-A7DC-000000000000",
     "555-0101|Notes from the laptop|emily0@example.net", false},
    // This release: the laptop's Phone1 and Notes, the receiver's Email kept; the main
    // system's Email alone (the laptop's own edits are not sent back to it).
    {"LaptopFileWithFields", "fields-laptop-to-main.xml", "4C388315-C906-4774-9134-000000000000",
     "555-0101|Notes from the laptop|receiver's email", true},
    {"MainFileWithFields", "fields-main-to-laptop.xml", "4C388315-C906-4774-9134-000000000000",
     "receiver's phone|receiver's notes|office@example.com", false},
};

class ReleaseFiles : public ::testing::TestWithParam<ReleaseFile> {};

TEST_P(ReleaseFiles, AreAppliedAsTheirReleaseMeantThem)
{
    const QString customer = QLatin1String(GetParam().customer);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("copy.db"));
    QString error;
    ASSERT_TRUE(MakeFreshRoamingCopy(path, &error)) << error.toStdString();
    Database db(QStringLiteral("sqlite:") + path);
    ASSERT_TRUE(db.IsOpen());
    ASSERT_EQ(db.ExecuteNonQuery(QStringLiteral("INSERT INTO Customers (UniqueID, CustomerNumber, FirstName, Phone1, "
                                                "Notes, Email) VALUES ('{0}', 'C000001', 'Emily', 'receiver''s phone', "
                                                "'receiver''s notes', 'receiver''s email')"),
                                 {customer}),
              1);
    // The row is this copy's own and sent: nothing of it is kept back as unsent.
    ASSERT_EQ(db.ExecuteNonQuery(QStringLiteral("UPDATE Company SET LastAuditID = (SELECT MAX(ID) FROM AuditLog)")), 1);

    const QString file = QStringLiteral(KRNA_RELEASE_FILES "/") + QLatin1String(GetParam().file);
    DataXml::ImportOptions options;
    DataXml::ImportResult result;
    ASSERT_TRUE(DataXml::ImportDataFile(db, file, options, &result, &error)) << error.toStdString();
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_EQ(db.ExecuteScaler(
                  QStringLiteral("SELECT Phone1 || '|' || Notes || '|' || Email FROM Customers WHERE UniqueID = '{0}'"),
                  {customer}),
              QLatin1String(GetParam().after));
    EXPECT_EQ(db.ExecuteScaler(QStringLiteral("SELECT FirstName || '|' || Notes || '|' || Email FROM Customers WHERE "
                                              "CustomerNumber = 'L-1'")),
              GetParam().insertsNora ? QStringLiteral("Nora|new|nora@example.com") : QString());
}

void PrintTo(const ReleaseFile& row, std::ostream* out)
{
    *out << row.name;
}

std::string CaseName(const ::testing::TestParamInfo<ReleaseFile>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, ReleaseFiles, ::testing::ValuesIn(kFiles), CaseName);

}  // namespace
}  // namespace krna::test
