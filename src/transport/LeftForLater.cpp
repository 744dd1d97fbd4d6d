/*
 * Keeps one process-wide list of distinct notes; noting, reading and clearing each hold its mutex
 * throughout, and a reader gets its own copy of the list.
 */
#include "transport/LeftForLater.h"

#include <mutex>

namespace krna {

namespace {
struct Noted {
    std::mutex mutex;
    QStringList names;
};

Noted& TheNoted()
{
    // Built on first use; the language makes that construction thread-safe.
    static Noted noted;
    return noted;
}
}  // namespace

void NoteLeftForLater(const QString& what)
{
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> guard(noted.mutex);
    if (!noted.names.contains(what))
        noted.names.append(what);
}

QStringList LeftForLater()
{
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> guard(noted.mutex);
    return noted.names;
}

void ClearLeftForLater()
{
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> guard(noted.mutex);
    noted.names.clear();
}

}  // namespace krna
