#pragma once
// The company library: one object per company for one unit of work. Order of use:
// create, profile, role, open (ConnectionString + PSDFile), queries, PreTerminate.
//
// Profiles: a profile's settings live under
//   Software\Vellacor\Drapewise\5.0\Settings (<profile>)  ("Settings (Default)" for none).
// IsRoamingWorkstation is the number value "RoamingWorkstation" (1 = yes) of that key.
// Company options live in the company database (table CompanyOptions).
// UserFileLocation("Sync") is the company's SYNC folder on this computer: the
// "UFL:Sync" line of the .psd file, else the profile's "UFL:Sync" value.
#include <QString>
#include <memory>
#include "platform/Database.h"

namespace krna {

class CompanyLibrary {
public:
    class ProfilesApi {
    public:
        void SetProfile(const QString& name);
        QString Name() const;     // empty: default profile
        QString KeyPath() const;  // settings key of the profile in use
    private:
        friend class CompanyLibrary;
        QString m_name;
    };
    class SecurityApi {
    public:
        bool IsRoamingWorkstation() const;

    private:
        friend class CompanyLibrary;
        explicit SecurityApi(CompanyLibrary& lib) : m_lib(lib) {}
        CompanyLibrary& m_lib;
    };
    class OptionsApi {
    public:
        QString GetCompanyOption(const QString& section, const QString& name, const QString& defaultText = {}) const;
        QString UserFileLocation(const QString& name) const;

    private:
        friend class CompanyLibrary;
        explicit OptionsApi(CompanyLibrary& lib) : m_lib(lib) {}
        CompanyLibrary& m_lib;
    };

    CompanyLibrary();
    ~CompanyLibrary();

    ProfilesApi& Profiles();
    SecurityApi& Security();
    OptionsApi& Options();

    qint16 OperatingMode() const;
    void SetOperatingMode(qint16 mode);

    // Setting both opens the company: the connection is made when PSDFile is set.
    QString ConnectionString() const;
    void SetConnectionString(const QString& text);
    QString PSDFile() const;
    void SetPSDFile(const QString& path);

    // The open company's database; null before the company is open.
    krna::Database* Database();

    // Records a notice in the company's Events table (kind 2: sync-reset notices).
    // False when the event could not be written.
    bool RecordEvent(const QString& message, int kind = 0);

    // A second database-access object of its own on the same company; null when closed.
    std::unique_ptr<krna::Database> KRNASQL();

    void PreTerminate();

private:
    // (Re)opens the database once both the connection text and the .psd path are set.
    void Open();

    ProfilesApi m_profiles;
    SecurityApi m_security;
    OptionsApi m_options;
    qint16 m_operatingMode = 0;
    QString m_connectionString;
    QString m_psdFile;
    std::unique_ptr<krna::Database> m_db;
};

// "krnascl5.SharedCodeLibrary"; null when the component is missing.
std::unique_ptr<CompanyLibrary> CreateCompanyLibrary();

}  // namespace krna
