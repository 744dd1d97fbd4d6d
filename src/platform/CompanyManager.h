#pragma once
// The company manager and the company pointer file (.psd). See docs/formats/psd.md.
#include <QString>
#include <memory>

namespace krna {

class PsdFile {
public:
    // Reads the pointer file; false when it is missing or malformed.
    bool Load(const QString& path);
    QString CompanyName() const;
    // The database connection, a relative SQLite path resolved against the .psd folder.
    QString ConnectionString() const;
    // "UFL:Sync" line: the company's SYNC folder on this computer (may be empty).
    QString SyncFolder() const;
    // Writes a pointer file.
    static bool Write(const QString& path, const QString& companyName, const QString& database,
                      const QString& syncFolder, QString* error);

private:
    QString m_path, m_name, m_connection, m_syncFolder;
};

class CompanyManager {
public:
    PsdFile& PSD();
    // True when the pointer file loads and its database opens and holds a Company row.
    bool CanOpenCompany(const QString& path);
    // Why the last CanOpenCompany returned false (the driver's reason where there is one).
    QString LastError() const { return m_lastError; }
    void PreTerminate();

private:
    PsdFile m_psd;
    QString m_lastError;
};

std::unique_ptr<CompanyManager> CreateCompanyManager();  // "krnacmgr5.Library"

}  // namespace krna
