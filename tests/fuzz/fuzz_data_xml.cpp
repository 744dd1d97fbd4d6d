// The data.xml parser and import into a fresh SQLite roaming copy: the input is a
// data.xml. An import either runs whole or is refused; a refused import leaves the
// copy as it was (every table as empty as before, the Company row unchanged).
#include "FuzzSupport.h"
#include "platform/DataXmlImport.h"
#include "platform/Database.h"
#include "shared/XmlFields.h"
#include "support/FreshCompany.h"

using namespace krna;

namespace {

// Rows of every table but Company, and the Company row as text.
QString Fingerprint(Database& db)
{
    QString text = db.ExecuteScaler(
        QStringLiteral("SELECT UniqueID || '|' || CompanyType || '|' || SyncState || '|' || LastAuditID || '|' || "
                       "NextSequenceToMain || '|' || NextSequenceFromMain FROM Company"));
    const XmlDocument tables = db.ExecuteRead(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN ('Company', 'sqlite_sequence')"));
    for (const pugi::xml_node& row : RecordNodes(tables)) {
        const QString name = GetXMLField(QStringLiteral("name"), row);
        text += QLatin1Char(' ') + name + QLatin1Char('=') +
                db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(name));
    }
    return text;
}

QString Template()
{
    static const QString path = [] {
        const QString file = fuzz::FuzzComputer::Get().Dir() + QStringLiteral("/template.db");
        QString error;
        if (!test::MakeFreshRoamingCopy(file, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            std::abort();
        }
        return file;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString source = Template();
    const QString scratch = fuzz::FuzzComputer::Get().Scratch();
    const QString copy = scratch + QStringLiteral("/copy.db");
    const QString file = scratch + QStringLiteral("/data.xml");
    if (!QFile::copy(source, copy) || !fuzz::WriteFile(file, data, size))
        return 0;
    Database db(QStringLiteral("sqlite:") + copy);
    FuzzCheck(db.IsOpen(), "the fresh copy opens");
    const QString before = Fingerprint(db);
    DataXml::ImportOptions options;
    options.ignoreUnknownTables = true;
    DataXml::ImportResult result;
    QString error;
    if (!DataXml::ImportDataFile(db, file, options, &result, &error)) {
        FuzzCheck(!error.isEmpty(), "a refused import says why");
        FuzzCheck(Fingerprint(db) == before, "a refused import changes nothing");
    }
    return 0;
}
