/*
 * Keeps at most one number per name in CompanyOptions by deleting the old row before inserting the
 * new one, and reads it back as checked text.
 */
#include "sync/ResetRequests.h"

#include "platform/Database.h"
#include "shared/Templates.h"

namespace krna {

namespace {

const QString kSection = QStringLiteral("Sync Reset Requests");

}  // namespace

QString SentResetRequestName()
{
    return QStringLiteral("Sent");
}

std::optional<qint64> ReadResetRequestNumber(Database& db, const QString& name)
{
    const QString text = db.ExecuteScaler(
        QStringLiteral("SELECT Value FROM CompanyOptions WHERE Section = '{0}' AND Name = '{1}'"), {kSection, name});
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Empty or non-numeric text fails the conversion, and a negative value is refused too, so
    // callers only ever receive numbers from 0 up.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool KeepResetRequestNumber(Database& db, const QString& name, qint64 number)
{
    // Deleting no row is fine, as on the first request; only a negative result is a failure.
    if (db.ExecuteNonQuery(QStringLiteral("DELETE FROM CompanyOptions WHERE Section = '{0}' AND Name = '{1}'"),
                           {kSection, name}) < 0)
        return false;
    if (number < 0)
        return true;
    return db.ExecuteNonQuery(
               QStringLiteral("INSERT INTO CompanyOptions (Section, Name, Value) VALUES ('{0}', '{1}', '{2}')"),
               {kSection, name, QString::number(number)}) == 1;
}

}  // namespace krna
