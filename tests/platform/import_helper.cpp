// Imports one data.xml file into a fresh roaming copy and says how it went, as a
// process of its own: the value-limit test runs it under an address-space limit.
//   platform_import_helper DATABASE DATAFILE
// Exit 0: imported; 3: refused (the reason on stderr); 2: wrong use or no database.
#include <QString>
#include <QTextStream>

#include "platform/DataXmlImport.h"
#include "support/FreshCompany.h"

int main(int argc, char** argv)
{
    QTextStream err(stderr);
    if (argc != 3) {
        err << "usage: platform_import_helper DATABASE DATAFILE\n";
        return 2;
    }
    const QString database = QString::fromLocal8Bit(argv[1]);
    QString error;
    if (!krna::test::MakeFreshRoamingCopy(database, &error)) {
        err << error << '\n';
        return 2;
    }
    krna::Database db(QStringLiteral("sqlite:") + database);
    krna::DataXml::ImportOptions options;
    options.ignoreUnknownTables = true;
    krna::DataXml::ImportResult result;
    if (!krna::DataXml::ImportDataFile(db, QString::fromLocal8Bit(argv[2]), options, &result, &error)) {
        err << error << '\n';
        return 3;
    }
    return 0;
}
