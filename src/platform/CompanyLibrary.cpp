/*
 * Keeps the agent's connection to one company database, together with the settings and options
 * read for it. The connection exists only while both a connection string and a pointer file path
 * are set and the database reports itself open. The two can be set in either order, and a later
 * change of either drops the old connection and opens anew. A failed opening is not reported by
 * the setters; it shows as a null Database(), on which option reads return the caller's default
 * and RecordEvent returns false.
 */
#include "platform/CompanyLibrary.h"

#include "platform/CompanyManager.h"
#include "platform/Components.h"
#include "shared/AgentSettings.h"
#include "shared/SettingsStore.h"

namespace krna {

namespace {
const QString kProfileKeyPrefix = QStringLiteral("Software\\Vellacor\\Drapewise\\5.0\\Settings (");
}

void CompanyLibrary::ProfilesApi::SetProfile(const QString& name)
{
    m_name = name;
}

QString CompanyLibrary::ProfilesApi::Name() const
{
    return m_name;
}

QString CompanyLibrary::ProfilesApi::KeyPath() const
{
    // A profile named "Shop" gives a key ending in "Settings (Shop)"; an empty name gives
    // "Settings (Default)".
    return kProfileKeyPrefix + (m_name.isEmpty() ? QStringLiteral("Default") : m_name) + u')';
}

bool CompanyLibrary::SecurityApi::IsRoamingWorkstation() const
{
    return ReadSetting(AgentSetting::RoamingWorkstation, m_lib.m_profiles.KeyPath()) == 1;
}

QString CompanyLibrary::OptionsApi::GetCompanyOption(const QString& section, const QString& name,
                                                     const QString& defaultText) const
{
    krna::Database* db = m_lib.Database();
    if (!db)
        return defaultText;
    // Option names are matched without regard to case, as the product writes them
    // in whatever case its screens use.
    return db->ExecuteScaler(QStringLiteral("SELECT Value FROM CompanyOptions WHERE LOWER(Section) = LOWER('{0}') "
                                            "AND LOWER(Name) = LOWER('{1}') ORDER BY ID"),
                             {section, name}, defaultText);
}

QString CompanyLibrary::OptionsApi::UserFileLocation(const QString& name) const
{
    // Read afresh on each call: the pointer file may be edited between runs.
    if (name.compare(u"Sync", Qt::CaseInsensitive) == 0 && !m_lib.m_psdFile.isEmpty()) {
        // For "Sync" in any case, the folder in the pointer file wins; if the file does not load
        // or names no folder, the stored "UFL:" value is used.
        PsdFile psd;
        if (psd.Load(m_lib.m_psdFile) && !psd.SyncFolder().isEmpty())
            return psd.SyncFolder();
    }
    return SettingsStore::ReadText(SettingsRoot::CurrentUser, m_lib.m_profiles.KeyPath(),
                                   QStringLiteral("UFL:") + name);
}

CompanyLibrary::CompanyLibrary() : m_security(*this), m_options(*this) {}

CompanyLibrary::~CompanyLibrary()
{
    PreTerminate();
}

CompanyLibrary::ProfilesApi& CompanyLibrary::Profiles()
{
    return m_profiles;
}

CompanyLibrary::SecurityApi& CompanyLibrary::Security()
{
    return m_security;
}

CompanyLibrary::OptionsApi& CompanyLibrary::Options()
{
    return m_options;
}

qint16 CompanyLibrary::OperatingMode() const
{
    return m_operatingMode;
}

void CompanyLibrary::SetOperatingMode(qint16 mode)
{
    m_operatingMode = mode;
}

QString CompanyLibrary::ConnectionString() const
{
    return m_connectionString;
}

void CompanyLibrary::SetConnectionString(const QString& text)
{
    m_connectionString = text;
    // Without a pointer file the text is only stored; SetPSDFile then does the opening.
    if (!m_psdFile.isEmpty())
        Open();
}

QString CompanyLibrary::PSDFile() const
{
    return m_psdFile;
}

void CompanyLibrary::SetPSDFile(const QString& path)
{
    m_psdFile = path;
    Open();
}

void CompanyLibrary::Open()
{
    // The old connection goes first, so a failed opening can't leave the previous company's
    // database in use.
    if (m_db) {
        m_db->PreTerminate();
        m_db.reset();
    }
    if (m_connectionString.isEmpty() || m_psdFile.isEmpty())
        return;
    auto db = std::make_unique<krna::Database>(m_connectionString);
    if (db->IsOpen())
        m_db = std::move(db);
}

// The library keeps ownership: the pointer is dead after the next Open or PreTerminate, so fetch
// it again then.
krna::Database* CompanyLibrary::Database()
{
    return m_db ? m_db.get() : nullptr;
}

bool CompanyLibrary::RecordEvent(const QString& message, int kind)
{
    krna::Database* db = Database();
    if (!db)
        return false;
    return db->ExecuteNonQuery(QStringLiteral("INSERT INTO Events (AddedOn, Kind, Message) "
                                              "VALUES (GETUTCDATE(), {0}, '{1}')"),
                               {kind, message}) == 1;
}

// Gives the caller a second connection of its own, which PreTerminate here does not close; null
// unless the main one is open.
std::unique_ptr<krna::Database> CompanyLibrary::KRNASQL()
{
    if (!m_db)
        return nullptr;
    auto db = std::make_unique<krna::Database>(m_connectionString);
    if (!db->IsOpen())
        return nullptr;
    return db;
}

void CompanyLibrary::PreTerminate()
{
    // The reset makes a repeated call harmless, as when the destructor follows an explicit one.
    if (m_db) {
        m_db->PreTerminate();
        m_db.reset();
    }
}

std::unique_ptr<CompanyLibrary> CreateCompanyLibrary()
{
    if (!Components::Available(Components::kCompanyLibrary))
        return nullptr;
    return std::make_unique<CompanyLibrary>();
}

}  // namespace krna
