#pragma once
// The crash campaign's ledger: every edit the campaign made, every write each copy saw
// (its trail), every pass it ran; and the verdicts drawn from them once the copies are
// quiet.
//
// How the ledger knows what happened where. Each edit writes a token of its own (a text
// no other edit writes) into a token column of the row (Customers.Notes,
// Products.Description, Orders.Notes, OrderItems.Description, Attachments.Description).
// Every copy carries a trail table filled by row triggers that the campaign installs:
// one entry per insert, update and delete of a watched row, whoever made it (the
// campaign, the agent's import, a reset), with the row's token after the write. A
// trail entry is written in the transaction of the write, so a write that was rolled
// back (a killed import) leaves no entry, and the order of the entries of one row is
// the order in which the writes of that row were committed (a row's writers queue on
// the row).
//
// "Later", between edits of one row, means: reached the main system later, i.e. its
// token appears later in the main system's trail. An edit reached the main system when
// its token first appears in the main system's trail (for a delete: when the main
// system's trail shows the row deleted after the edit was made).
#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace krna::e2e::crash {

struct Edit {
    int id = 0;
    QString computer;  // "main-pc", "laptop-1", ...
    QString table;
    QString uid;
    QChar op;         // 'I' insert, 'U' update, 'D' delete
    QString token;    // empty for a delete
    qint64 atMs = 0;  // when the edit was committed (ms since the epoch)
};

struct TrailEvent {
    qint64 seq = 0;
    QString table;
    QString uid;
    QString token;  // the row's token after the write; empty for a delete
    QChar op;
    qint64 atMs = 0;
};

struct PassRecord {
    QString computer;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool killed = false;
    QString step;         // the step the pass was in when it was killed
    int stateAfter = -1;  // the company's SyncState after the pass
};

// One copy's trail, by row.
using Trail = QHash<QString, std::vector<TrailEvent>>;

struct Finding {
    QString kind;  // "lost", "stale", "diverged"
    QString text;
};

struct Verdict {
    int lost = 0;      // edits that never reached the main system and were not overwritten
    int stale = 0;     // a value that came back on a copy after it had been overwritten there
    int diverged = 0;  // rows whose final state differs between the main system and a copy
    std::vector<Finding> findings;
};

// Final state of one row on one copy: present with a token, or absent.
struct RowState {
    bool present = false;
    QString token;
};
using CopyState = QHash<QString, RowState>;  // by UniqueID

struct LedgerInput {
    std::vector<Edit> edits;
    std::map<QString, Trail> trails;      // by computer
    std::map<QString, CopyState> finals;  // by computer
    std::vector<PassRecord> passes;
    QString mainComputer;
    // Per workstation: when it last took a full copy (initial sync or reset data). Rows of
    // the tables that travel only as changes and that were last written on the main
    // system before then are missing from that copy by design.
    std::map<QString, qint64> lastFullCopyMs;
    QStringList changeOnlyTables;
};

// Draws the verdicts. Every edit is either on every copy or overwritten by a later one.
Verdict Judge(const LedgerInput& in);

}  // namespace krna::e2e::crash
