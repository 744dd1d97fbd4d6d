/*
 * Collects file names in one process-wide list that lasts until cleared, with one mutex guarding
 * adding, copying out and clearing.
 */
#include "sync/LeftForLater.h"

#include <mutex>

namespace krna {

namespace {
struct Noted {
    std::mutex mutex;
    QStringList names;
};

Noted& TheNoted()
{
    static Noted noted;
    return noted;
}
}  // namespace

void NoteFileLeftForLater(const QString& fileName)
{
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> guard(noted.mutex);
    // The comparison is case-sensitive, so a.zip and A.zip are kept as two entries.
    if (!noted.names.contains(fileName))
        noted.names.append(fileName);
}

QStringList FilesLeftForLater()
{
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> guard(noted.mutex);
    // The returned copy is made before the guard unlocks, so later notes don't change it.
    return noted.names;
}

void ClearFilesLeftForLater()
{
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> guard(noted.mutex);
    noted.names.clear();
}

}  // namespace krna
