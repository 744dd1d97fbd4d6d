#pragma once
// What one step of a sequence did, as a value the sequence collects (agent/SyncRun.h
// builds the company's outcome from them): done, or the work the step had to leave for
// the next pass although it was its to do now, each item named: a received sync file it
// could not take (the database or the local disk failed, the zip library or the engine
// was missing, or its content was refused on fewer passes than set it aside), or a sync
// file of its own it could not make, book or deliver (the SYNC share full, gone or
// read-only, the local disk full, the zip library missing). Nothing of it is lost: the
// received file stays in the SYNC folder, what was to be sent is sent by a later pass.
// But the pass does not count the company as synced meanwhile.
//
// Every step returns one, and the helpers that can leave work (packing, staging and
// sending, reading a header, importing) take the step's outcome to note it in: a step
// cannot call them without handing one over.
#include <QString>
#include <QStringList>
#include <vector>

namespace krna {

class StepOutcome {
public:
    // what: the item in a few words, e.g. "'<file name>' (not taken)" or
    // "the initial sync for the workstation 'Laptop 1' (not made)"; each is kept once.
    void Leave(const QString& what);
    // Rows of a file taken that the database refused and that were kept in RejectedRows
    // (the rest of the file was applied): the step is done, but a person has rows to mend.
    void SetRowsAside(int rows) { m_rowsSetAside += rows; }
    // Takes over what another outcome left (a row's, a helper's).
    void Add(const StepOutcome& other);
    bool Done() const { return m_left.isEmpty(); }
    // What was left, each once, in the order noted.
    const QStringList& Left() const { return m_left; }
    int RowsSetAside() const { return m_rowsSetAside; }

private:
    QStringList m_left;
    int m_rowsSetAside = 0;
};

// The outcome of one company's sequence: each step that ran, in order, with its outcome.
struct SequenceOutcome {
    struct Step {
        const char* name = "";
        StepOutcome outcome;
    };
    bool ran = false;  // the company's type matched the sequence, so its steps ran
    std::vector<Step> steps;
    // Every step's items, each once, in step order.
    QStringList Left() const;
    int RowsSetAside() const;
};

// The names of the sync files a step makes, for its outcome: "<kind> for the workstation
// '<name>'" or "<kind> for the main system".
QString SyncFileFor(const QString& kind, const QString& workstationName);
QString SyncFileForMain(const QString& kind);

}  // namespace krna
