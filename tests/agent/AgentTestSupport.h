#pragma once
// Helpers of the agent tests: the debug log as messages, a status target that keeps
// every text it was given, and the environment that makes a child agent process act as
// a test computer.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "shared/Status.h"
#include "support/TestCompany.h"
#include "support/TestComputer.h"

namespace krna::test {

// The messages of the computer's debug log, one per line, without the time stamps.
QStringList LogMessages(const TestComputer& computer);

// Index of the first message equal to text at or after from; -1 when there is none.
qsizetype IndexOf(const QStringList& messages, const QString& text, qsizetype from = 0);

// True when every text occurs, in this order (other lines may lie between).
bool InOrder(const QStringList& messages, const QStringList& texts);

class RecordingStatus : public StatusTarget {
public:
    void SetText(const QString& text) override
    {
        m_text = text;
        history << text;
    }
    QString Text() const override { return m_text; }
    QStringList history;

private:
    QString m_text;
};

// What needs a person, left in a main company's SYNC folder for its next pass: a change
// file from the registered workstation `from` with Sequence 1 (Sequence 0 never came),
// and a file addressed to the main system that is not a sync file at all. Both are made
// hoursOld hours old (by Clock::Now()), so that the pass records the stall and sets the
// damaged file aside. The workstation's row is made Ready on the main system.
struct AttentionFiles {
    QString waiting;  // the change file that waits
    QString damaged;  // the file that is set aside
};
AttentionFiles PlaceStallAndDamagedFile(const TestCompany& main, const TestCompany& from, int hoursOld = 25);

// Sets the modification time of a file to hours before Clock::Now(); false on failure.
bool SetFileAge(const QString& path, int hours);

// The computer's locations for a child process: the settings file, program data, root
// and temporary folders, name and id; HOME inside the computer's folder and the XDG_*
// variables removed, so that nothing of the real user is seen. Waits are shortened.
QProcessEnvironment ChildEnvironment(const TestComputer& computer);

}  // namespace krna::test
