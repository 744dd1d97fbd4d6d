#include "shared/Status.h"

#include "shared/SettingsStore.h"
#include "shared/Wait.h"

namespace krna {

void SetStatus(const QString& text, StatusTarget* target) {
    if (!target)
        return;
    target->SetText(text);
    LetMessageQueueRun();
}

void RequestStopSync() {
    WriteAgentNumber(QStringLiteral("StopSync"), 1);
}

bool StopRequested() {
    return ReadAgentNumber(QStringLiteral("StopSync"), 0) != 0;
}

}  // namespace krna
