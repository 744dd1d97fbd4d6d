#include "platform/DataXmlWriteBehind.h"

#include "shared/FileSystem.h"

#include "platform/DataXmlWriter.h"

namespace krna::DataXml {

WriteBehind::WriteBehind(const QString& path) : m_thread([this, path] { Run(path); })
{
    m_batch.reserve(kRowsPerBatch);
}

WriteBehind::~WriteBehind()
{
    if (!m_finished) {
        QString ignored;
        Finish(&ignored);
    }
}

bool WriteBehind::Open(QString* error)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_openKnown; });
    if (!m_opened)
        *error = m_error;
    return m_opened;
}

bool WriteBehind::Failed()
{
    std::lock_guard lock(m_mutex);
    return !m_error.isEmpty();
}

void WriteBehind::Post(Item&& item)
{
    std::unique_lock lock(m_mutex);
    // A writer that failed takes nothing more: it drains without waiting.
    m_changed.wait(lock, [this] { return m_queue.size() < kMaxQueued || m_done; });
    if (m_done)
        return;
    m_queue.push_back(std::move(item));
    lock.unlock();
    m_changed.notify_all();
}

void WriteBehind::PostRows()
{
    if (m_batch.empty())
        return;
    Item item{Kind::Rows, {}, false, {}, {}, std::move(m_batch)};
    Post(std::move(item));
    m_batch = {};
    m_batch.reserve(kRowsPerBatch);
}

void WriteBehind::StartTable(const QString& name, bool deletions, const QStringList& columns,
                             const std::vector<bool>& dateTimeColumns)
{
    Post(Item{Kind::Table, name, deletions, columns, dateTimeColumns, {}});
}

void WriteBehind::AddRow(std::vector<QVariant>&& row)
{
    m_batch.push_back(std::move(row));
    if (m_batch.size() == kRowsPerBatch)
        PostRows();
}

void WriteBehind::EndTable()
{
    PostRows();
    Post(Item{Kind::EndOfTable, {}, false, {}, {}, {}});
}

bool WriteBehind::Finish(QString* error)
{
    if (!m_finished) {
        m_finished = true;
        PostRows();
        Post(Item{Kind::EndOfDocument, {}, false, {}, {}, {}});
        m_thread.join();
    }
    std::lock_guard lock(m_mutex);
    if (!m_error.isEmpty()) {
        *error = m_error;
        return false;
    }
    return true;
}

void WriteBehind::Run(QString path)
{
    FsFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    {
        std::lock_guard lock(m_mutex);
        m_openKnown = true;
        m_opened = opened;
        if (!opened) {
            m_error = QStringLiteral("The file '%1' could not be created: %2").arg(path, file.errorString());
            m_done = true;
        }
    }
    m_changed.notify_all();
    if (!opened)
        return;

    Writer writer(&file);
    writer.StartDocument();
    std::vector<bool> dateTimeColumns;
    QString failure;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_queue.empty(); });
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_changed.notify_all();
        if (item.kind == Kind::EndOfDocument)
            break;
        switch (item.kind) {
            case Kind::Table:
                writer.StartTable(item.name, item.deletions, item.columns);
                dateTimeColumns = std::move(item.dateTimeColumns);
                break;
            case Kind::Rows:
                for (const std::vector<QVariant>& row : item.rows) {
                    writer.StartRow();
                    for (size_t i = 0; i < row.size(); ++i)
                        writer.WriteValue(row[i], i < dateTimeColumns.size() && dateTimeColumns[i]);
                    writer.EndRow();
                }
                break;
            case Kind::EndOfTable:
                writer.EndTable();
                break;
            case Kind::EndOfDocument:
                break;
        }
        if (writer.HasError()) {
            failure = QStringLiteral("The file '%1' could not be written: %2").arg(path, file.errorString());
            break;
        }
    }
    if (failure.isEmpty()) {
        writer.EndDocument();
        if (writer.HasError())
            failure = QStringLiteral("The file '%1' could not be written: %2").arg(path, file.errorString());
    }
    if (!file.CloseChecked() && failure.isEmpty())
        failure = QStringLiteral("The file '%1' could not be written: %2").arg(path, file.errorString());
    std::lock_guard lock(m_mutex);
    m_error = failure;
    m_done = true;
    m_queue.clear();
    m_changed.notify_all();
}

}  // namespace krna::DataXml
