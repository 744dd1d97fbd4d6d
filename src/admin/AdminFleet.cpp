// krna5admin fleet: the main company's view of its roaming workstations
// (platform/FleetStatus.h does the reading; this is the command around it).
#include <QJsonDocument>

#include "admin/AdminTool.h"
#include "platform/CompanyManager.h"
#include "platform/Database.h"
#include "platform/FleetStatus.h"
#include "shared/AgentSettings.h"

namespace krna::Admin {

// Returns nullopt when the pointer file, the database or the fleet cannot be read. Otherwise the
// value says whether the fleet needs attention, so a false result is still a successful run.
std::optional<bool> Fleet(const QString& psd, bool json, QString* output, QString* error)
{
    PsdFile file;
    if (!file.Load(psd)) {
        if (error)
            *error = QStringLiteral("The pointer file '") + psd + QStringLiteral("' cannot be read.");
        return std::nullopt;
    }
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db)
        return std::nullopt;
    FleetReport report;
    // A negative setting counts as 0. The hours are widened to 64 bits before they become seconds,
    // so 48 gives 172800 and a very large setting cannot overflow int.
    const qint64 silence = qint64(qMax(0, ReadSetting(AgentSetting::SilenceHours))) * 3600;
    if (!ReadFleet(*db, file.SyncFolder(), QDateTime::currentDateTimeUtc(), silence, &report, error))
        return std::nullopt;
    if (output)
        *output = json ? QString::fromUtf8(QJsonDocument(FleetJson(report)).toJson(QJsonDocument::Indented))
                       : FleetTable(report);
    return report.NeedsAttention();
}

}  // namespace krna::Admin
