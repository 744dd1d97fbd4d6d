#pragma once
// The data.xml writer on a thread of its own, one bounded step behind the caller.
//
// Formatting XML costs about as much as reading the rows from the database; with the
// writer running behind, an export takes the longer of the two instead of their sum.
// The helper thread owns the file and the writer and touches nothing of the caller's;
// at most kMaxQueued batches of rows wait, so memory does not grow with the rows.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace krna::DataXml {

class WriteBehind {
public:
    // Creates (truncates) path and starts the helper thread; Open() tells whether the
    // file could be created.
    explicit WriteBehind(const QString& path);
    // Waits for the helper thread; a file that was not finished is left incomplete.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    bool Open(QString* error);
    void StartTable(const QString& name, bool deletions, const QStringList& columns,
                    const std::vector<bool>& dateTimeColumns);
    // One row, one value per column.
    void AddRow(std::vector<QVariant>&& row);
    void EndTable();
    // Ends the document, writes everything and closes the file; false with *error when
    // anything could not be written.
    bool Finish(QString* error);
    // True once the writer has failed (the caller may stop early).
    bool Failed();

private:
    enum class Kind { Table, Rows, EndOfTable, EndOfDocument };
    struct Item {
        Kind kind;
        QString name;
        bool deletions = false;
        QStringList columns;
        std::vector<bool> dateTimeColumns;
        std::vector<std::vector<QVariant>> rows;
    };
    static constexpr size_t kRowsPerBatch = 256;
    static constexpr size_t kMaxQueued = 8;

    void Run(QString path);  // the helper thread
    void Post(Item&& item);
    void PostRows();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    bool m_opened = false;
    bool m_openKnown = false;
    bool m_done = false;
    QString m_error;  // the helper's failure, under m_mutex

    std::vector<std::vector<QVariant>> m_batch;  // caller's side
    bool m_finished = false;

    std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace krna::DataXml
