#pragma once
// The import/export engine: query results to one data.xml payload and back.
// See docs/formats/data-xml.md for the layout.
//
// DoExport streams rows to the file (memory does not grow with the row count) and
// returns true only when every pending pair was written. ImportFile is all or nothing:
// one transaction per file. Rows are matched by UniqueID: existing rows are updated,
// others inserted, deletion pairs delete; local IDs are never copied; tables the
// target does not know are skipped when IgnoreUnknownTables is on, columns it lacks
// always. A row the database refuses for its values (type, constraint) costs that row
// alone: it is kept in RejectedRows with an event naming the sender, the rest goes in
// (see DataXmlImport.h). On a roaming copy, imported rows are not journalled, and an incoming row does
// not overwrite a row that has a journalled local change not yet sent (recorded as an
// event); on the main system imports are journalled so that they travel on.
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "platform/DataXmlImport.h"

namespace krna {

class CompanyLibrary;

class ImportExportEngine {
public:
    ImportExportEngine();
    ~ImportExportEngine();

    bool Initialize(CompanyLibrary& library);
    bool Verbose() const;
    void SetVerbose(bool on);
    bool IgnoreUnknownTables() const;
    void SetIgnoreUnknownTables(bool on);

    void ClearExports();
    // Appends one pair: element (a table name) and the query whose rows go under it.
    // deletions marks rows that are deletion records (columns DeletedOn, UniqueID).
    // values are bound into the query template as Database::Prepare does.
    void AddToExport(const QString& element, const QString& sqlTemplate, bool deletions = false,
                     const QVariantList& values = {});
    bool DoExport(const QString& path);
    // One pair of a streamed export, as AddToExport takes it.
    struct ExportItem {
        QString element;
        QString sql;
        bool deletions = false;
        QVariantList values;
    };
    // The next pair of a streamed export; empty at the end, or with *error set when the
    // pairs cannot be had (the export then fails with that text).
    using ExportSource = std::function<std::optional<ExportItem>(QString* error)>;
    // DoExport of the pending pairs and then of every pair the source gives. A pair is
    // asked for only once the rows of the one before it are written, so an export of
    // any number of pairs holds one of them at a time; the source may run its own
    // queries on the company's connection when it is called.
    bool DoExport(const QString& path, const ExportSource& more);
    bool ImportFile(const QString& path);
    // The sync file and the UniqueID of its sender for the ImportFile calls that follow:
    // they name where the rows a database refuses came from (RejectedRows, the event).
    void SetImportSource(const QString& syncFileName, const QString& senderUniqueId);
    // The same, with the caller's work inside the import's transaction (see ImportHook).
    bool ImportFile(const QString& path, const DataXml::ImportHook& beforeRows, const DataXml::ImportHook& afterRows);
    // After a failed ImportFile: true when the database or its disk failed rather than
    // the file (the file may import later).
    bool LastFailureTransient() const;
    // The rows of the last file imported that the database refused and that were kept in
    // RejectedRows instead (0 after a failed import).
    int LastRowsSetAside() const { return m_lastRowsSetAside; }
    // The roaming workstation (its UniqueID) whose change files the following imports
    // bring; on the main system their journal entries name it, so that the export to
    // that workstation leaves its own changes out. Empty: the changes are this copy's.
    void SetJournalOrigin(const QString& workstationUniqueId);
    // For the next imports on a roaming copy: the sender's applied mark of this copy's
    // journal (DataXml::ImportOptions::appliedAuditTo); -1 for none.
    void SetAppliedAuditMark(qint64 appliedAuditTo);
    bool ExportOrder(qint32 orderId, const QString& path);

    QString LastError() const;
    void PreTerminate();

private:
    struct Pair {
        QString element;
        QString sql;
        bool deletions;
        QVariantList values;
    };
    CompanyLibrary* m_library = nullptr;
    bool m_verbose = false;
    bool m_ignoreUnknownTables = false;
    std::vector<Pair> m_pending;
    QString m_sourceFile;
    QString m_sourceSender;
    QString m_journalOrigin;
    qint64 m_appliedAuditTo = -1;
    QString m_lastError;
    bool m_lastFailureTransient = false;
    int m_lastRowsSetAside = 0;
};

std::unique_ptr<ImportExportEngine> CreateImportExportEngine();  // "krnaiee5.Engine"

}  // namespace krna
