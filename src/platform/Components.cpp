#include "platform/Components.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

namespace krna::Components {

namespace {

QMutex g_mutex;
QStringList g_missingForTesting;

// Class names compare without regard to case, as the registry of the platform of
// origin does for ProgIDs.
bool Listed(const QStringList& names, const QString& className)
{
    for (const QString& name : names) {
        if (name.trimmed().compare(className, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool Available(const QString& className)
{
    // Read afresh on every creation so that a harness can change it between runs.
    const QStringList fromEnvironment = qEnvironmentVariable("KRNA_MISSING_COMPONENTS").split(u',', Qt::SkipEmptyParts);
    if (Listed(fromEnvironment, className))
        return false;
    QMutexLocker lock(&g_mutex);
    return !Listed(g_missingForTesting, className);
}

void SetMissingForTesting(const QStringList& classNames)
{
    QMutexLocker lock(&g_mutex);
    g_missingForTesting = classNames;
}

}  // namespace krna::Components
