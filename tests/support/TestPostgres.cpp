/*
 * Creates uniquely named databases on the server given by KRNA_TEST_PG_URL. The caller's prefix is
 * reduced to a plain identifier and given a random tail, the database is made over a short-lived
 * connection to the server, and the same address with its path replaced is returned.
 */
#include "TestPostgres.h"

#include <gtest/gtest.h>
#include <QRandomGenerator>
#include <QUrl>

#include "platform/Database.h"

namespace krna::test {

bool PostgresAvailable()
{
    return !qEnvironmentVariable("KRNA_TEST_PG_URL").trimmed().isEmpty();
}

QString NewPostgresDatabase(const QString& prefix)
{
    const QString serverUrl = qEnvironmentVariable("KRNA_TEST_PG_URL").trimmed();
    if (serverUrl.isEmpty()) {
        ADD_FAILURE() << "KRNA_TEST_PG_URL is not set";
        return {};
    }
    // The name goes into CREATE DATABASE as an identifier (it cannot be bound), so it
    // is made of letters, digits and "_" only.
    QString base = prefix.toLower();
    for (QChar& c : base) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            c = u'_';
    }
    // An identifier must start with a letter, so "9x" becomes "t_9x" and an empty prefix becomes
    // "t_".
    if (base.isEmpty() || !base[0].isLetter())
        base.prepend(QStringLiteral("t_"));
    // The tail is 48 random bits as 12 zero-padded hex digits: "Sync-Main" gives something like
    // "sync_main_00a1b2c3d4e5". At most 40 + 1 + 12 = 53 characters result, below PostgreSQL's
    // usual limit of 63 bytes, so the tail is not cut off.
    const QString name =
        QStringLiteral("%1_%2")
            .arg(base.left(40))
            .arg(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0'));
    if (!IsSqlIdentifier(name)) {
        ADD_FAILURE() << "bad database name " << name.toStdString();
        return {};
    }
    {
        Database server(serverUrl);
        if (!server.IsOpen()) {
            ADD_FAILURE() << "cannot connect to the test server: " << server.LastSQLErrorDescription().toStdString();
            return {};
        }
        if (server.ExecuteNonQuery(QStringLiteral("CREATE DATABASE ") + name) < 0) {
            ADD_FAILURE() << "CREATE DATABASE failed: " << server.LastSQLErrorDescription().toStdString();
            return {};
        }
    }
    QUrl url(serverUrl);
    url.setPath(u'/' + name);
    return url.toString();
}

}  // namespace krna::test
