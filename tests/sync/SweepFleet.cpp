/*
 * Makes a known set of edits on the three copies of a fleet and later judges whether every copy
 * received them. MakeSweptEdits must run first, because it stores the row ids that MissingEdits
 * looks up. CopiesDifferences joins that check with a comparison against the main system, while
 * Waiting and ErrorLines describe the sync folder and the logs as text.
 */
#include "SweepFleet.h"

#include <map>

#include "shared/Paths2.h"

namespace krna::test {

void SweepFleetTest::MakeSweptEdits()
{
    NewCustomer(m_a.psd, QStringLiteral("FS-A1"), QStringLiteral("Ada"));
    // Scalar yields a single value, so the ordering by ID makes this the product with the lowest
    // ID.
    m_product = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Products ORDER BY ID"));
    Exec(m_a.psd, QStringLiteral("UPDATE Products SET Price = {0} WHERE UniqueID = '{1}'"), {77.25, m_product});
    // The id is read before the deletion, since afterwards the row can no longer be asked for it.
    m_phoneLabel = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM PhoneLabels ORDER BY ID"));
    Exec(m_a.psd, QStringLiteral("DELETE FROM PhoneLabels WHERE UniqueID = '{0}'"), {m_phoneLabel});
    Exec(m_a.psd,
         QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State, Total) VALUES ({0}, {1}, {2}, {3})"),
         {8101, 11, 1, 99.0});

    NewCustomer(m_main.psd, QStringLiteral("FS-M1"), QStringLiteral("Max"));
    m_mainCustomer = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Customers ORDER BY ID"));
    Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = '{0}' WHERE UniqueID = '{1}'"),
         {QStringLiteral("swept on main"), m_mainCustomer});
    m_terms = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Terms ORDER BY ID"));
    Exec(m_main.psd, QStringLiteral("DELETE FROM Terms WHERE UniqueID = '{0}'"), {m_terms});

    NewCustomer(m_b.psd, QStringLiteral("FS-B1"), QStringLiteral("Bea"));
    // An empty id would match no row: the update or delete would do nothing, and the later check
    // for zero remaining rows would pass without having tested anything.
    ASSERT_FALSE(m_product.isEmpty() || m_phoneLabel.isEmpty() || m_mainCustomer.isEmpty() || m_terms.isEmpty());
}

QString SweepFleetTest::MissingEdits(const TestCompany& copy)
{
    std::unique_ptr<Database> db = OpenDb(copy.psd);
    if (!db)
        return QStringLiteral("cannot open");
    const auto count = [&](const QString& sql, const QVariantList& values) {
        return db->ExecuteScaler(sql, values).toLongLong();
    };
    QStringList missing;
    for (const char* number : {"FS-A1", "FS-M1", "FS-B1"}) {
        // Exactly one row is required, so a customer that was inserted twice is reported just like
        // one that never arrived.
        if (count(QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = '{0}'"),
                  {QString::fromLatin1(number)}) != 1)
            missing << QString::fromLatin1(number);
    }
    // The price is compared as text: 77.25 must come back as "77.25", and "77.2500" would count as
    // missing.
    if (db->ExecuteScaler(QStringLiteral("SELECT Price FROM Products WHERE UniqueID = '{0}'"), {m_product}) != u"77.25")
        missing << QStringLiteral("price");
    // For a deletion the test is reversed: the edit has arrived when no row with this id is left.
    if (count(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {m_phoneLabel}) != 0)
        missing << QStringLiteral("phone label deletion");
    if (db->ExecuteScaler(QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = '{0}'"), {m_mainCustomer}) !=
        u"swept on main")
        missing << QStringLiteral("notes");
    if (count(QStringLiteral("SELECT COUNT(*) FROM Terms WHERE UniqueID = '{0}'"), {m_terms}) != 0)
        missing << QStringLiteral("terms deletion");
    return missing.join(u", ");
}

QString SweepFleetTest::CopiesDifferences()
{
    QString report;
    for (const TestCompany* copy : {&m_main, &m_a, &m_b}) {
        // The main system is the reference and is not compared with itself, but it still goes
        // through MissingEdits below.
        if (copy != &m_main) {
            QString one;
            if (!CompaniesEqual(m_main.psd, copy->psd, &one))
                report += copy->name + QStringLiteral(" differs from the main system: ") + one + u'\n';
        }
        const QString missing = MissingEdits(*copy);
        if (!missing.isEmpty())
            report += copy->name + QStringLiteral(" lacks: ") + missing + u'\n';
    }
    return report;
}

void SweepFleetTest::SettleFleet()
{
    // The order carries an edit across the fleet: the workstations send first, the main system
    // applies and passes on, and the second pair of runs takes the result. An edit made on A thus
    // reaches B in the last call.
    RunRoaming(m_aPc, m_a);
    RunRoaming(m_bPc, m_b);
    RunMain();
    RunRoaming(m_aPc, m_a);
    RunRoaming(m_bPc, m_b);
}

std::multiset<std::string> SweepFleetTest::Waiting()
{
    std::multiset<std::string> result;
    // Both the keys and the ids looked up go through NormalizeUniqueID, so that two spellings of
    // one id meet. An id that belongs to none of the three copies is shown as it is, in quotes.
    const std::map<QString, QString> names{{NormalizeUniqueID(m_main.uniqueId), QStringLiteral("main")},
                                           {NormalizeUniqueID(m_a.uniqueId), QStringLiteral("A")},
                                           {NormalizeUniqueID(m_b.uniqueId), QStringLiteral("B")}};
    const auto nameOf = [&](const QString& id) {
        const auto found = names.find(NormalizeUniqueID(id));
        return found == names.end() ? QStringLiteral("'") + id + QStringLiteral("'") : found->second;
    };
    // If the company cannot be opened, AsCompany records a test failure without running the work,
    // and the result stays empty.
    AsCompany(m_mainPc, m_main, [&] {
        SyncFileList all = NewSyncFileList();
        FindSyncFiles(all);
        for (SyncFileEntry& entry : all) {
            if (entry.Path.isEmpty())
                continue;
            // The header is read before the sender and sequence number are used. The text then
            // reads, for example, "main<-A #3"; two files with the same text both stay in the
            // multiset.
            ReadSyncFileHeader(entry);
            result.insert((nameOf(entry.Recipient) + QStringLiteral("<-") + nameOf(entry.From) + QStringLiteral(" #") +
                           QString::number(entry.Sequence))
                              .toStdString());
        }
    });
    return result;
}

std::string SweepFleetTest::Joined(const std::multiset<std::string>& files)
{
    std::string text;
    // The separator goes before each file except the first, so two files give "x, y" and an empty
    // set gives "(none)".
    for (const std::string& file : files) text += (text.empty() ? "" : ", ") + file;
    return text.empty() ? "(none)" : text;
}

std::string SweepFleetTest::ErrorLines()
{
    std::string text;
    for (const TestComputer* pc : {&m_mainPc, &m_aPc, &m_bPc}) {
        // LogText reads each computer's own log and leaves the active computer as it was, so this
        // can be called at any point of a run.
        for (const QString& line : pc->LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            // The words are matched with their case, and a line that holds several of them is
            // still added once.
            if (line.contains(QStringLiteral("Error")) || line.contains(QStringLiteral("Warning")) ||
                line.contains(QStringLiteral("Injected")) || line.contains(QStringLiteral("taken back")) ||
                line.contains(QStringLiteral("tried once more")))
                text += "    " + pc->Paths().computerName.toStdString() + ": " + line.toStdString() + "\n";
        }
    }
    return text;
}

}  // namespace krna::test
