#pragma once
// The file manager (root folder of the product's local data) and the upgrader.
#include <QString>
#include <memory>

namespace krna {

class CompanyLibrary;

class FileManager {
public:
    void Initialize(CompanyLibrary& library);
    // This computer's local data folder of the product (Computer::Current().rootFolder).
    QString GetRootFolderPath(bool createIfMissing = false) const;
    void PreTerminate();
};
std::unique_ptr<FileManager> CreateFileManager();  // "krnafm5.Library"

// Creates a file manager, initialises it with the library, asks GetRootFolderPath(false)
// and releases it; empty text when the file manager cannot be created.
QString GetProductRootFolder(CompanyLibrary* library);

class Database;
struct SchemaUpgradeReport;

class Upgrader {
public:
    QString LatestVersion() const;  // SchemaVersion()
    // Brings an existing company database up to this version's schema
    // (UpgradeCompanySchema, platform/SchemaUpgrade.h).
    bool UpgradeCompany(Database& db, SchemaUpgradeReport* report, QString* error);
    void PreTerminate();
};
std::unique_ptr<Upgrader> CreateUpgrader();  // "krnacup5.Upgrader"

}  // namespace krna
