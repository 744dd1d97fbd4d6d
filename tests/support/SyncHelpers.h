#pragma once
// Small helpers of the sync tests: reads and edits of a company copy through a
// connection of the test's own (by its pointer file), the files of a folder, and sync
// files made by hand. (NewID() is in TestCompany.h.)
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <utility>

#include "TestCompany.h"
#include "TestZips.h"
#include "transport/Discovery.h"

namespace krna {
class Database;
}

namespace krna::test {

class OpenedCompany;
class TestComputer;

// A database connection of its own to a copy, for the test's reads and edits. Edits
// made here are journalled by the copy's triggers like the business application's.
// Null, with a test failure, when the copy does not open.
std::unique_ptr<Database> OpenDb(const QString& psd);

// One value of a statement on the copy (bound values as the steps bind them); empty
// when there is none.
QString Scalar(const QString& psd, const QString& sql, const QVariantList& values = {});
qint64 Number(const QString& psd, const QString& sql, const QVariantList& values = {});
// Runs a statement on the copy; rows affected, -1 with a test failure.
qint64 Exec(const QString& psd, const QString& sql, const QVariantList& values = {});

// An edit made outside the agent that must not itself become a journal entry (the
// bookkeeping columns of RoamingWorkstations are journalled like shared data).
void ExecUnjournalled(const QString& psd, const QString& sql, const QVariantList& values = {});

// Runs schema text (a trigger, a table change) on the copy as it is, not as a statement
// template; fails the test when it does not run.
void RunDdl(const QString& psd, const QString& sql);

// A new customer; its UniqueID.
QString NewCustomer(const QString& psd, const QString& number, const QString& firstName = QStringLiteral("Ann"));

// MAX(ID) of the copy's journal.
qint64 HighWaterMark(const QString& psd);

// Writes or reads binary content of one column of one row (the template binding
// carries text only). WriteBlob is true when exactly that row changed.
bool WriteBlob(const QString& psd, const QString& table, const QString& column, const QString& uniqueId,
               const QByteArray& content);
QByteArray ReadBlob(const QString& psd, const QString& table, const QString& column, const QString& uniqueId);

// The files of a folder (names only, hidden ones too), sorted.
QStringList FileNames(const QString& folder, const QString& pattern = QStringLiteral("*"));

// What the agent left in a computer's temporary folder.
QStringList TempLeftovers(const TestComputer& pc);

// The sync files of the SYNC folder of the open company (Agent().SyncFolder) addressed
// to a recipient, with their headers read.
SyncFileList SyncFilesFor(const QString& recipientUniqueId);

// A statement hook (Database::SetStatementHookForTesting) for the life of the object.
struct StatementHook {
    explicit StatementHook(std::function<void(const QString&)> hook);
    ~StatementHook();
    StatementHook(const StatementHook&) = delete;
    StatementHook& operator=(const StatementHook&) = delete;
};

// A sync file made by hand, as the main system would send it: id.dat with the given
// keys, data.xml exported from the open company by the given element/query pairs (no
// data.xml when pairs is empty), packed and placed into folder under name.
struct HandMadeFile {
    QString name;                              // final file name, e.g. RECIPIENT~TOKEN~20260101T000001.zip
    QStringList headerLines;                   // "Key=Value" lines of the GENERAL section
    QList<std::pair<QString, QString>> pairs;  // element, query
    QVariantList values;                       // bound into every query
};
// Its path; empty with a test failure.
QString MakeSyncFile(OpenedCompany& company, const QString& folder, const HandMadeFile& file);

}  // namespace krna::test
