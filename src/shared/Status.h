#pragma once
// The status target every step reports to (the tray icon's tooltip), and the
// stop request shared between processes through the settings store.
#include <QString>

namespace krna {

class StatusTarget {
public:
    virtual ~StatusTarget() = default;
    virtual void SetText(const QString& text) = 0;
    virtual QString Text() const = 0;
};

// When KRNA_STATUS_TRACE names a file, appends "<ms since the epoch> <text>" to it as
// one line (one write, so that a process killed at any instant leaves whole lines). The
// crash harness reads it to tell which step a killed pass was in.
void TraceStatusText(const QString& text);

// A status target that just keeps the text (tests, --once).
class TextStatus : public StatusTarget {
public:
    void SetText(const QString& text) override
    {
        m_text = text;
        TraceStatusText(text);
    }
    QString Text() const override { return m_text; }

private:
    QString m_text;
};

// Writes the text when there is a target, then lets the message queue run once.
void SetStatus(const QString& text, StatusTarget* target);

// Writes 1 into "StopSync" under the agent key.
void RequestStopSync();
// True when "StopSync" is not 0, or when this process was asked to stop.
bool StopRequested();

// A stop of this process only (a signal, the session ending): seen by StopRequested
// like "StopSync", but not written to the settings store, so that other agents of the
// user go on. Safe to call from a signal handler.
void RequestLocalStop();
bool LocalStopRequested();
// Forgets a local stop (tests; a stop that was only needed to end a run).
void ClearLocalStop();

}  // namespace krna
