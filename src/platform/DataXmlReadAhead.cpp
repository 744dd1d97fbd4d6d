/*
 * Moves a Reader's output from a helper thread to the calling thread through one mutex-guarded
 * queue of items. Run posts the start, then for a table its header, its row batches and its end,
 * and finishes with the end of the document or an error. ReadStart, NextTable and NextRow take the
 * items in that same order, so they have to be called as Reader's are. Errors travel in the queue
 * too, so batches posted before a fault reach the caller first.
 */
#include "platform/DataXmlReadAhead.h"

#include "shared/FileSystem.h"

namespace krna::DataXml {

ReadAhead::ReadAhead(const QString& path) : m_thread([this, path] { Run(path); }) {}

ReadAhead::~ReadAhead()
{
    {
        // Set under the mutex, so that a Post between testing its condition and going to sleep
        // cannot miss it. Parsing under way sees the flag only at its next Post, so the join may
        // last until then.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool ReadAhead::Post(Item&& item)
{
    std::unique_lock lock(m_mutex);
    // A batch waits while others take the room; one alone always goes (it may hold a
    // row larger than the room).
    m_changed.wait(lock, [this, &item] {
        // With 10 Mi characters queued, a batch of 7 Mi waits, since 17 Mi would pass the 16 Mi of
        // room.
        return m_stop || m_queue.empty() ||
               (m_queue.size() < kMaxQueued && m_queuedChars + item.chars <= kMaxQueuedChars);
    });
    if (m_stop)
        return false;
    m_queuedChars += item.chars;
    m_queue.push_back(std::move(item));
    lock.unlock();
    m_changed.notify_all();
    return true;
}

ReadAhead::Item ReadAhead::Take()
{
    std::unique_lock lock(m_mutex);
    // Does not look at m_stop and would wait for ever after the last item; m_atEnd and m_error
    // keep NextTable and NextRow from asking again.
    m_changed.wait(lock, [this] { return !m_queue.empty(); });
    Item item = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedChars -= item.chars;
    lock.unlock();
    m_changed.notify_all();
    return item;
}

void ReadAhead::Run(QString path)
{
    auto fail = [this](const QString& text) { Post(Item{Kind::Error, {}, {}, text}); };
    FsFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("The data file '%1' could not be opened: %2").arg(path, file.errorString()));
        return;
    }
    m_fileBytes = file.size();
    Reader reader(&file);
    if (!reader.ReadStart()) {
        fail(reader.ErrorText());
        return;
    }
    if (!Post(Item{Kind::Started, {}, {}, {}}))
        return;
    TableHeader header;
    while (reader.NextTable(&header)) {
        if (!Post(Item{Kind::Table, header, {}, {}}))
            return;
        std::vector<std::vector<Value>> rows;
        rows.reserve(kRowsPerBatch);
        std::vector<Value> row;
        qint64 chars = 0;
        while (reader.NextRow(&row)) {
            rows.push_back(std::move(row));
            row = {};
            chars += reader.LastRowChars();
            if (rows.size() == kRowsPerBatch || chars >= kMaxBatchChars) {
                m_bytesRead = file.pos();
                if (!Post(Item{Kind::Rows, {}, std::move(rows), {}, chars}))
                    return;
                rows = {};
                rows.reserve(kRowsPerBatch);
                chars = 0;
            }
        }
        // NextRow is false both at the end of a table and on error; on error the unfinished batch
        // is dropped and only the error follows.
        if (reader.HasError())
            break;
        if (!rows.empty() && !Post(Item{Kind::Rows, {}, std::move(rows), {}, chars}))
            return;
        if (!Post(Item{Kind::EndOfTable, {}, {}, {}}))
            return;
    }
    if (reader.HasError())
        fail(reader.ErrorText());
    else
        Post(Item{Kind::EndOfDocument, {}, {}, {}});
}

bool ReadAhead::ReadStart()
{
    Item item = Take();
    if (item.kind == Kind::Started)
        return true;
    m_error = item.kind == Kind::Error ? item.error : QStringLiteral("The data file could not be read.");
    return false;
}

bool ReadAhead::NextTable(TableHeader* header)
{
    if (HasError() || m_atEnd)
        return false;
    Item item = Take();
    switch (item.kind) {
        case Kind::Table:
            *header = std::move(item.header);
            m_inTable = true;
            m_batch.clear();
            m_next = 0;
            return true;
        case Kind::EndOfDocument:
            m_atEnd = true;
            return false;
        case Kind::Error:
            m_error = item.error;
            return false;
        default:
            // Rows or an end of table are still queued here: the caller left the table before
            // NextRow returned false.
            m_error = QStringLiteral("A table was not read to its end.");
            return false;
    }
}

bool ReadAhead::NextRow(std::vector<Value>* row)
{
    if (HasError() || !m_inTable)
        return false;
    if (m_next == m_batch.size()) {
        Item item = Take();
        switch (item.kind) {
            case Kind::Rows:
                m_batch = std::move(item.rows);
                m_next = 0;
                break;
            case Kind::EndOfTable:
                m_inTable = false;
                return false;
            case Kind::Error:
                m_error = item.error;
                return false;
            default:
                m_error = QStringLiteral("The data file could not be read.");
                return false;
        }
    }
    // Hands the row over without a copy; the caller's former vector stays in the batch until the
    // next batch replaces it.
    row->swap(m_batch[m_next++]);
    return true;
}

}  // namespace krna::DataXml
