// krna5admin sql, reset and status.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>
#include "platform/SyncSenders.h"

#include "admin/AdminInternal.h"
#include "admin/AdminTool.h"
#include "platform/Database.h"
#include "platform/Schema.h"

namespace krna::Admin {

using namespace Internal;

namespace {

// Runs three operator commands on one company database: a free SQL statement, a request for a
// reset, and a status report. All of them open the database through OpenCompanyDatabase and hold
// it only for the length of the call. RunSql gives tab-separated text, Reset changes the sync
// state of a roaming copy, and Status reads the Company row and then writes either lines for a
// person or, through StatusJson, an indented JSON object. A failure returns false with the reason
// in error, and output is assigned only once the whole result is ready.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// One field of a tab-separated line: the separators it could hold are escaped.
QString Field(const QVariant& value)
{
    QString text = DisplayValue(value);
    // The backslash must be doubled first. A tab becomes a backslash and a t; if backslashes were
    // doubled after that, the new one would be doubled too, and a reader could not tell it from a
    // backslash that was in the data.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
}

}  // namespace

// The form without progress: the empty function as fifth argument selects the overload below,
// which tests progress before each call.
bool RunSql(const QString& psd, const QString& statement, QString* output, QString* error)
{
    return RunSql(psd, statement, output, error, {});
}

// Calls progress with -1 rows before the statement starts, then after each 10000 rows read, and
// last with done set to true. A select of 25000 rows reports -1, 10000, 20000 and then 25000 as
// done. When the statement or the reading fails, no call with done set is made, so a caller must
// not wait for one.
bool RunSql(const QString& psd, const QString& statement, QString* output, QString* error,
            const std::function<void(qint64 rows, bool done)>& progress)
{
    // Checked before the database is opened, so a blank statement costs no connection. The trimmed
    // text serves only this test; the statement runs with its own spacing.
    if (statement.trimmed().isEmpty())
        return Fail(error, QStringLiteral("No statement was given."));
    // Declared before the query, so it is destroyed after it; the query needs its connection until
    // the end.
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db)
        return false;
    // The statement is the operator's own text, run as written (this command is an SQL
    // console); only the dialect is translated as for the agent's statements.
    QSqlQuery query(db->Connection());
    // Must be set before exec. The rows are read once from first to last, so the driver need not
    // keep them for going back.
    query.setForwardOnly(true);
    if (progress)
        progress(-1, false);
    if (!query.exec(db->Translate(statement)))
        return Fail(error, QStringLiteral("The statement failed: ") + query.lastError().text().simplified());
    QString text;
    // A statement with rows gives a header line and one line for each row; another gives just the
    // number of rows it changed.
    if (query.isSelect()) {
        const QSqlRecord record = query.record();
        QStringList header;
        for (int i = 0; i < record.count(); ++i) header.append(CanonicalIdentifier(record.fieldName(i)));
        // Written before the first row is fetched, so a select that finds nothing still shows its
        // column names.
        text += header.join(QLatin1Char('\t')) + QLatin1Char('\n');
        qint64 rows = 0;
        while (query.next()) {
            QStringList fields;
            for (int i = 0; i < record.count(); ++i) fields.append(Field(query.value(i)));
            text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
            // The count stands first in the condition so that it goes up even when there is no
            // progress function; the final report relies on it.
            if (++rows % 10000 == 0 && progress)
                progress(rows, false);
        }
        // next() returns false both at the end of the rows and on an error. Without this test a
        // result that broke off halfway would pass for a complete one; here the rows gathered so
        // far are dropped.
        if (query.lastError().isValid())
            return Fail(error, QStringLiteral("The rows could not be read to the end: ") +
                                   query.lastError().text().simplified());
        if (progress)
            progress(rows, true);
    } else {
        // Qt gives -1 here when the driver cannot tell how many rows were affected, so the printed
        // number can be negative.
        text = QString::number(query.numRowsAffected()) + QLatin1Char('\n');
        if (progress)
            progress(query.numRowsAffected(), true);
    }
    if (output)
        *output = text;
    return true;
}

// Only marks the copy as due for a reset by writing ResetDue to its Company row; no data is
// cleared here.
bool Reset(const QString& psd, QString* error)
{
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db)
        return false;
    // The type is checked before the write, so a main company's sync state is left as it is.
    if (ReadCompanyType(*db) != CompanyType::Roaming)
        return Fail(error,
                    QStringLiteral("'%1' is not a roaming copy; only a roaming copy requests a reset.").arg(psd));
    // The update has no WHERE because Company is expected to hold a single row. Any count other
    // than 1, such as 0 for an empty table, is reported as a failure.
    if (db->ExecuteNonQuery(QStringLiteral("UPDATE Company SET SyncState = {0}"), {CompanySyncState::ResetDue}) != 1)
        return Fail(error, QStringLiteral("Unable to set the sync state: ") + db->LastSQLErrorDescription());
    return true;
}

namespace {

// "12" becomes the number 12 and "0" stays 0, while empty or non-numeric text becomes null. A
// script can thus tell a missing value from a real zero.
QJsonValue NumberOrNull(const QString& text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? QJsonValue(n) : QJsonValue();
}

// Turns empty text into null. The key stays in the object, so a script finds the same keys whether
// or not the value is filled.
QJsonValue TextOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The same facts as the text form, for scripts and monitoring.
bool StatusJson(krna::Database& db, const pugi::xml_node& row, QString* output)
{
    // Reads a column of the Company row as text. The row is only a handle into the document that
    // Status holds, so that document must outlive this call.
    auto field = [&](const char* name) { return GetXMLFieldText(QString::fromLatin1(name), row); };
    QJsonObject company;
    // toInt gives 0 for empty or unreadable text. Such a type has the role "unknown" and gets
    // neither the roaming nor the main block below.
    const int type = field("CompanyType").toInt();
    const int state = field("SyncState").toInt();
    company.insert(QStringLiteral("name"), field("Name"));
    company.insert(QStringLiteral("type"), type);
    company.insert(QStringLiteral("role"), type == 1   ? QStringLiteral("main")
                                           : type == 2 ? QStringLiteral("roaming")
                                                       : QStringLiteral("unknown"));
    company.insert(QStringLiteral("uniqueId"), field("UniqueID"));
    company.insert(QStringLiteral("database"), db.DisplayConnectionString());
    company.insert(QStringLiteral("syncState"), state);
    company.insert(QStringLiteral("syncStateName"), CompanySyncStateName(state));
    if (type == 2) {
        company.insert(
            QStringLiteral("workstationName"),
            TextOrNull(db.ExecuteScaler(QStringLiteral("SELECT Value FROM CompanyOptions WHERE Section = "
                                                       "'Roaming Workstations' AND Name = 'WorkstationName'"))));
        // Derived from the state number: 3 gives false, 4 and above give true.
        company.insert(QStringLiteral("initialSyncDone"), state >= 4);
        company.insert(QStringLiteral("mainUniqueId"), TextOrNull(field("MainUniqueID")));
        company.insert(QStringLiteral("referenceCode"), NumberOrNull(field("ReferenceCode")));
        company.insert(QStringLiteral("nextSequenceToMain"), NumberOrNull(field("NextSequenceToMain")));
        company.insert(QStringLiteral("nextSequenceFromMain"), NumberOrNull(field("NextSequenceFromMain")));
    }
    company.insert(QStringLiteral("lastAuditId"), NumberOrNull(field("LastAuditID")));
    // If the fallback text "0" comes back, it is written as the number 0 and not as null.
    company.insert(QStringLiteral("journalHighWaterMark"),
                   NumberOrNull(db.ExecuteScaler(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"), {},
                                                 QStringLiteral("0"))));
    // The roamingWorkstations key exists only for a main company. Without workstations it is an
    // empty array, which differs from the missing key of a roaming copy.
    if (type == 1) {
        QJsonArray list;
        // Keeps the result alive during the loop, as the nodes point into it.
        const XmlDocument rows =
            db.ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations ORDER BY ReferenceCode, ID"));
        for (const pugi::xml_node& ws : RecordNodes(rows)) {
            auto wsField = [&](const char* name) { return GetXMLFieldText(QString::fromLatin1(name), ws); };
            const int wsState = wsField("SyncState").toInt();
            QJsonObject w;
            w.insert(QStringLiteral("name"), wsField("Name"));
            w.insert(QStringLiteral("uniqueId"), wsField("UniqueID"));
            w.insert(QStringLiteral("syncState"), wsState);
            w.insert(QStringLiteral("syncStateName"), WorkstationSyncStateName(wsState));
            w.insert(QStringLiteral("referenceCode"), NumberOrNull(wsField("ReferenceCode")));
            w.insert(QStringLiteral("lastAuditId"), NumberOrNull(wsField("LastAuditID")));
            w.insert(QStringLiteral("nextSequenceToRoaming"), NumberOrNull(wsField("NextSequenceToRoaming")));
            w.insert(QStringLiteral("nextSequenceFromRoaming"), NumberOrNull(wsField("NextSequenceFromRoaming")));
            w.insert(QStringLiteral("lastReceivedFrom"), TextOrNull(wsField("LastReceivedFrom")));
            w.insert(QStringLiteral("lastSentTo"), TextOrNull(wsField("LastSentTo")));
            w.insert(QStringLiteral("lastKnownAppVersion"), TextOrNull(wsField("LastKnownAppVersion")));
            list.append(w);
        }
        company.insert(QStringLiteral("roamingWorkstations"), list);
    }
    // What the last receiving pass found in the sync folder, per sender.
    QJsonArray senders;
    for (const SyncSenderState& sender : ReadSyncSenderStates(db)) {
        QJsonObject s;
        s.insert(QStringLiteral("sender"), sender.Sender);
        s.insert(QStringLiteral("name"), sender.SenderName);
        s.insert(QStringLiteral("waitingFor"), sender.WaitingFor);
        s.insert(QStringLiteral("waiting"), sender.Waiting);
        s.insert(QStringLiteral("stale"), sender.Stale);
        s.insert(QStringLiteral("unreadable"), sender.Unreadable);
        s.insert(QStringLiteral("waitingFiles"), TextOrNull(sender.WaitingFiles));
        s.insert(QStringLiteral("firstWaiting"), TextOrNull(sender.FirstWaiting));
        s.insert(QStringLiteral("stalled"), sender.Stalled);
        s.insert(QStringLiteral("checkedOn"), TextOrNull(sender.CheckedOn));
        senders.append(s);
    }
    company.insert(QStringLiteral("syncFiles"), senders);
    // Rows of received files that this database refused and that wait to be mended
    // (krna5admin rejected); null when the database has no RejectedRows table.
    company.insert(QStringLiteral("rejectedRowsNotApplied"),
                   db.Connection().tables().contains(QStringLiteral("RejectedRows"), Qt::CaseInsensitive)
                       ? NumberOrNull(db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) AS MyCount FROM RejectedRows "
                                                                      "WHERE RetriedOn IS NULL")))
                       : QJsonValue());
    company.insert(QStringLiteral("conflicts"), OpenConflictCount(db));
    // QJsonObject keeps its keys sorted, so the order of the inserts above has no effect on the
    // text. toJson gives UTF-8 bytes, hence fromUtf8.
    if (output)
        *output = QString::fromUtf8(QJsonDocument(company).toJson(QJsonDocument::Indented));
    return true;
}

}  // namespace

// Opens the database and reads the Company row once for both forms, so these first steps fail
// alike for text and JSON. The text form is built here and repeats much of what StatusJson
// gathers; a fact added to one usually belongs in the other as well.
bool Status(const QString& psd, QString* output, QString* error, bool json)
{
    std::unique_ptr<krna::Database> db = OpenCompanyDatabase(psd, error);
    if (!db)
        return false;
    // This document owns the nodes. The vector, the row and the field function below all depend on
    // it, so it must live until the report is finished.
    const XmlDocument company = db->ExecuteRead(QStringLiteral("SELECT * FROM Company"));
    const std::vector<pugi::xml_node> rows = RecordNodes(company);
    // Without a Company row there is nothing to report on, so the command fails instead of
    // printing empty fields.
    if (rows.empty())
        return Fail(error, QStringLiteral("The Company row cannot be read: ") + db->LastSQLErrorDescription());
    const pugi::xml_node& row = rows.front();
    if (json)
        return StatusJson(*db, row, output);
    auto field = [&](const char* name) { return GetXMLFieldText(QString::fromLatin1(name), row); };

    QString text;
    QTextStream out(&text);
    // As in the JSON form, unreadable text counts as 0, which prints as "unknown" and skips the
    // blocks for type 1 and type 2.
    const int type = field("CompanyType").toInt();
    const int state = field("SyncState").toInt();
    out << "Company: " << field("Name");
    if (type == 2) {
        const QString workstation = db->ExecuteScaler(QStringLiteral(
            "SELECT Value FROM CompanyOptions WHERE Section = 'Roaming Workstations' AND Name = 'WorkstationName'"));
        // The name is added to the Company line only when one is stored, which avoids an empty
        // pair of quotes.
        if (!workstation.isEmpty())
            out << " (workstation '" << workstation << "')";
    }
    out << '\n';
    out << "Type: " << type << " (" << (type == 1 ? "main" : type == 2 ? "roaming" : "unknown") << ")\n";
    out << "UniqueID: " << field("UniqueID") << '\n';
    out << "Database: " << db->DisplayConnectionString() << '\n';
    out << "Sync state: " << state << " (" << CompanySyncStateName(state) << ")\n";
    // These fields are printed as they are read, so an empty one leaves a bare label where the
    // JSON form gives null.
    if (type == 2) {
        out << "MainUniqueID: " << field("MainUniqueID") << '\n';
        out << "ReferenceCode: " << field("ReferenceCode") << '\n';
        out << "NextSequenceToMain: " << field("NextSequenceToMain") << '\n';
        out << "NextSequenceFromMain: " << field("NextSequenceFromMain") << '\n';
    }
    out << "LastAuditID: " << field("LastAuditID") << '\n';
    out << "Journal high-water mark: "
        << db->ExecuteScaler(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"), {}, QStringLiteral("0")) << '\n';
    if (type == 1) {
        const XmlDocument workstationRows =
            db->ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations ORDER BY ReferenceCode, ID"));
        // Gathered in a vector first because the number of workstations is printed ahead of their
        // lines.
        const std::vector<pugi::xml_node> workstations = RecordNodes(workstationRows);
        out << "Roaming workstations: " << workstations.size() << '\n';
        // One long line for each workstation, in the order of ReferenceCode and then ID. Empty
        // dates show as "never" and an empty version as "-", so a gap in the line is not taken for
        // lost output; the JSON form gives null for these.
        for (const pugi::xml_node& ws : workstations) {
            auto wsField = [&](const char* name) { return GetXMLFieldText(QString::fromLatin1(name), ws); };
            const int wsState = wsField("SyncState").toInt();
            out << "  '" << wsField("Name") << "' " << wsField("UniqueID") << " state " << wsState << " ("
                << WorkstationSyncStateName(wsState) << "), ReferenceCode " << wsField("ReferenceCode")
                << ", LastAuditID " << wsField("LastAuditID") << ", NextSequenceToRoaming "
                << wsField("NextSequenceToRoaming") << ", NextSequenceFromRoaming "
                << wsField("NextSequenceFromRoaming") << ", LastReceivedFrom "
                << (wsField("LastReceivedFrom").isEmpty() ? QStringLiteral("never") : wsField("LastReceivedFrom"))
                << ", LastSentTo "
                << (wsField("LastSentTo").isEmpty() ? QStringLiteral("never") : wsField("LastSentTo"))
                << ", LastKnownAppVersion "
                << (wsField("LastKnownAppVersion").isEmpty() ? QStringLiteral("-") : wsField("LastKnownAppVersion"))
                << '\n';
        }
    }
    // Rows of received files that this database refused and that wait to be mended.
    if (db->Connection().tables().contains(QStringLiteral("RejectedRows"), Qt::CaseInsensitive))
        out << "Rejected rows not applied: "
            << db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) AS MyCount FROM RejectedRows WHERE RetriedOn IS NULL"),
                                 {}, QStringLiteral("0"))
            << " (krna5admin rejected)\n";
    // Without a SyncConflicts table the line is left out altogether, so a 0 here means that the
    // table exists and has no open conflict.
    if (db->Connection().tables().contains(QStringLiteral("SyncConflicts"), Qt::CaseInsensitive))
        out << "Conflicts open: " << OpenConflictCount(*db) << " (krna5admin conflicts)\n";
    // What the last receiving pass found in the sync folder, per sender.
    for (const SyncSenderState& sender : ReadSyncSenderStates(*db)) out << SyncSenderStateLine(sender) << '\n';
    out.flush();
    // Reached only after all parts have been gathered. A null output is allowed: the call then
    // just tells whether the status could be read.
    if (output)
        *output = text;
    return true;
}

}  // namespace krna::Admin
