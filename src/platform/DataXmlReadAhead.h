#pragma once
// The data.xml reader on a thread of its own, one bounded step ahead of the caller.
//
// Parsing XML costs about as much as writing the rows into the database; with the
// reader running ahead, the import takes the longer of the two instead of their sum.
// The helper thread only parses the file (it touches no database and nothing else
// of the caller's); at most kMaxQueued batches of rows, and about kMaxQueuedChars
// characters of values, wait, so memory does not grow with the file nor with the size
// of its values (one row may hold up to kMaxRowChars). Same contract as Reader: NextTable, NextRow, HasError,
// ErrorText.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DataXmlReader.h"

namespace krna::DataXml {

class ReadAhead {
public:
    // Starts reading path at once.
    explicit ReadAhead(const QString& path);
    // Stops the helper thread (it may still be reading) and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // False when the file cannot be opened or is not a data file of a known version.
    bool ReadStart();
    bool NextTable(TableHeader* header);
    bool NextRow(std::vector<Value>* row);
    bool HasError() const { return !m_error.isEmpty(); }
    QString ErrorText() const { return m_error; }
    // How far the helper thread has read the file, and its size (for progress; -1 while
    // unknown).
    qint64 BytesRead() const { return m_bytesRead.load(); }
    qint64 FileBytes() const { return m_fileBytes.load(); }

private:
    enum class Kind { Started, Table, Rows, EndOfTable, EndOfDocument, Error };
    struct Item {
        Kind kind;
        TableHeader header;                    // Table
        std::vector<std::vector<Value>> rows;  // Rows
        QString error;                         // Error
        qint64 chars = 0;                      // Rows: characters of their values
    };
    static constexpr size_t kRowsPerBatch = 256;
    static constexpr size_t kMaxQueued = 8;
    static constexpr qint64 kMaxBatchChars = 4LL * 1024 * 1024;
    static constexpr qint64 kMaxQueuedChars = 16LL * 1024 * 1024;

    void Run(QString path);  // the helper thread
    bool Post(Item&& item);  // false once the caller has gone
    Item Take();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    qint64 m_queuedChars = 0;
    bool m_stop = false;

    // Caller's side.
    std::vector<std::vector<Value>> m_batch;
    size_t m_next = 0;
    bool m_inTable = false;
    bool m_atEnd = false;
    QString m_error;
    std::atomic<qint64> m_bytesRead{0};
    std::atomic<qint64> m_fileBytes{-1};

    std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace krna::DataXml
