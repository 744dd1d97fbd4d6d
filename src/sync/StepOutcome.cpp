/*
 * Collects the items that steps left undone and the count of rows set aside, merging them upwards
 * from helper to step to sequence.
 */
#include "sync/StepOutcome.h"

namespace krna {

void StepOutcome::Leave(const QString& what)
{
    if (!m_left.contains(what))
        m_left.append(what);
}

void StepOutcome::Add(const StepOutcome& other)
{
    // Items pass through Leave, so one named by both outcomes stays single, while row counts are
    // summed: 2 and 3 give 5.
    for (const QString& what : other.m_left) Leave(what);
    m_rowsSetAside += other.m_rowsSetAside;
}

QStringList SequenceOutcome::Left() const
{
    StepOutcome all;
    for (const Step& step : steps) all.Add(step.outcome);
    return all.Left();
}

int SequenceOutcome::RowsSetAside() const
{
    int rows = 0;
    for (const Step& step : steps) rows += step.outcome.RowsSetAside();
    return rows;
}

QString SyncFileFor(const QString& kind, const QString& workstationName)
{
    return kind + QStringLiteral(" for the workstation '") + workstationName + QStringLiteral("'");
}

QString SyncFileForMain(const QString& kind)
{
    return kind + QStringLiteral(" for the main system");
}

}  // namespace krna
