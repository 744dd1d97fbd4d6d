/*
 * Hands out a file manager and an upgrader when their components are available, and passes their
 * work on: the root folder comes from Computer::Current() and the upgrade from
 * UpgradeCompanySchema. GetProductRootFolder takes a file manager through its whole life, from
 * creation to PreTerminate, for callers that need just the path.
 */
#include "platform/FileManager.h"

#include <QDir>

#include "platform/Components.h"
#include "platform/Schema.h"
#include "platform/SchemaUpgrade.h"
#include "shared/Computer.h"

namespace krna {

void FileManager::Initialize(CompanyLibrary& library)
{
    // The root folder is per computer, not per company; the library is not needed.
}

QString FileManager::GetRootFolderPath(bool createIfMissing) const
{
    const QString root = Computer::Current().rootFolder;
    // An empty root means no folder is configured, so nothing is created.
    if (createIfMissing && !root.isEmpty())
        QDir().mkpath(root);
    return root;
}

void FileManager::PreTerminate() {}

std::unique_ptr<FileManager> CreateFileManager()
{
    if (!Components::Available(Components::kFileManager))
        return nullptr;
    return std::make_unique<FileManager>();
}

QString GetProductRootFolder(CompanyLibrary* library)
{
    std::unique_ptr<FileManager> manager = CreateFileManager();
    if (!manager)
        return {};
    // A null library is allowed, as Initialize does not use it.
    if (library)
        manager->Initialize(*library);
    const QString root = manager->GetRootFolderPath(false);
    manager->PreTerminate();
    return root;
}

QString Upgrader::LatestVersion() const
{
    return SchemaVersion();
}

bool Upgrader::UpgradeCompany(Database& db, SchemaUpgradeReport* report, QString* error)
{
    return UpgradeCompanySchema(db, report, error);
}

void Upgrader::PreTerminate() {}

std::unique_ptr<Upgrader> CreateUpgrader()
{
    if (!Components::Available(Components::kUpgrader))
        return nullptr;
    return std::make_unique<Upgrader>();
}

}  // namespace krna
