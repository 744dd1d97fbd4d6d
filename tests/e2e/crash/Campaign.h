#pragma once
// The crash campaign: a main system and two roaming workstations, each a computer of its
// own running real `krna5rwsync --once` passes on real databases, one SYNC folder. Rounds
// of random edits on every side and passes of every computer (alone or at the same
// time), half of them killed with SIGKILL at a random instant; resets requested now and
// then; on PostgreSQL a second writer holds a transaction open across a main pass. Then
// clean passes until everything is quiet, and the checks (Ledger.h).
//
// Randomness comes from one seed, printed first. A seed replays the same decisions
// (edits, schedules, kill delays); the instant a kill lands in a pass depends on timing,
// so a failing seed reproduces the same campaign, and usually the same fault.
#include <QString>
#include <cstdint>
#include <map>

#include "support/Shares.h"

namespace krna::e2e::crash {

struct Options {
    std::uint64_t seed = 1;
    int kills = 12;             // the campaign stops making rounds once it has killed this many passes
    int maxRounds = 400;        // and in any case after this many rounds
    int convergeRounds = 30;    // clean rounds allowed to reach quiet
    double killChance = 0.5;    // of a pass being killed
    double resetChance = 0.04;  // per workstation and round, of a sync reset being asked for
    bool overlap = true;        // passes of several computers at the same time
    int rounds = 0;             // with no kills asked for: this many rounds
    bool postgres = false;      // the main company on the test PostgreSQL server
    // The SYNC folder: a local folder, an SMB share (each computer its own mount) or a
    // Syncthing-replicated folder (each computer its own copy, replication in the
    // background while passes run; before a round it is let settle now and then, so
    // passes also meet copies that lag behind).
    krna::test::ShareKind share = krna::test::ShareKind::Local;
    double settleChance = 0.5;  // replicated folder: of letting it settle before a round
    bool keep = false;          // keep the campaign's folder
    bool verbose = false;
};

struct Figures {
    int rounds = 0;
    int passes = 0;
    int kills = 0;
    std::map<QString, int> killSteps;
    int edits = 0;
    int inserts = 0, updates = 0, deletes = 0;
    int heldTransactions = 0;  // PostgreSQL: transactions held open across a main pass
    int resets = 0;
    int failedPasses = 0;  // passes that were not killed and did not exit 0
    // Main passes that sent nothing to a workstation because the second writer's open
    // transaction kept the journal from a safe point, and said so (exit 1): expected.
    int deferredPasses = 0;
    int lost = 0, stale = 0, diverged = 0;
    int unequalPairs = 0;
    int filesWaiting = 0;
    int debris = 0;  // hidden files of killed deliveries left in the SYNC folder (not counted as failure)
    int stuckCompanies = 0;
    int numbersTwice = 0;       // orders whose number the main system holds more than one number row for
    int roundsToConverge = -1;  // -1: never quiet
    bool shareMissing = false;  // the share could not be made here (the campaign is skipped)
    int conflictCopies = 0;     // conflict copies a sync service left in any computer's SYNC folder
    int unsettled = 0;          // times a replicated folder did not settle within its time
    bool ok() const { return exactlyOnce() && diverged == 0 && unequalPairs == 0 && unsettled == 0; }
    // Nothing lost, no older value taken back, no order number queued twice, nothing left
    // waiting or stuck, no failed pass, quiet in the end: what a kill at any instant must
    // never break. Rows that end different between copies are judged by ok() alone.
    bool exactlyOnce() const
    {
        return lost == 0 && stale == 0 && filesWaiting == 0 && stuckCompanies == 0 && failedPasses == 0 &&
               numbersTwice == 0 && roundsToConverge >= 0;
    }
};

// Runs one campaign; prints its progress and figures on stdout.
Figures RunCampaign(const Options& options);

}  // namespace krna::e2e::crash
