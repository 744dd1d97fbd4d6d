#include "agent/PassThread.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace krna {

namespace {

class PassThread;

// The idle threads. Never destroyed: at exit the threads still wait on their own
// condition, and nothing they hold may be torn down under them.
struct Pool {
    std::mutex mutex;
    std::vector<PassThread*> idle;
    int started = 0;
};

Pool& ThePool()
{
    static Pool* const pool = new Pool;
    return *pool;
}

class PassThread : public QThread {
public:
    void Give(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_job = std::move(job);
        }
        m_given.notify_one();
    }

protected:
    void run() override
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_given.wait(lock, [this] { return bool(m_job); });
                job = std::move(m_job);
                m_job = nullptr;
            }
            job();
            job = nullptr;
            // Nothing runs an event loop here: objects a pass left for deletion go now.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            Pool& pool = ThePool();
            std::lock_guard<std::mutex> guard(pool.mutex);
            pool.idle.push_back(this);
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_given;
    std::function<void()> m_job;
};

}  // namespace

void RunOnPassThread(std::function<void()> job)
{
    Pool& pool = ThePool();
    PassThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!pool.idle.empty()) {
            thread = pool.idle.back();
            pool.idle.pop_back();
        } else {
            ++pool.started;
        }
    }
    if (!thread) {
        // Lives as long as the process (see the header): never deleted.
        thread = new PassThread;
        thread->setObjectName(QStringLiteral("pass"));
        thread->start();
    }
    thread->Give(std::move(job));
}

int PassThreadsStarted()
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    return pool.started;
}

}  // namespace krna
