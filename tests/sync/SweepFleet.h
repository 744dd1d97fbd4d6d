#pragma once
// What the two fault sweeps share (the statement sweep and the file-operation sweep):
// the edits every run starts from, the check that every copy has them and compares
// equal, and the report of what was left waiting and logged.
#include <set>
#include <string>

#include "support/SyncFleet.h"

namespace krna::test {

class SweepFleetTest : public FleetTest {
protected:
    // The edits every run starts from: inserts, updates and deletes on each copy, and
    // an order on A (number sync and order backup).
    void MakeSweptEdits();
    // The edits missing from a copy ("" when it has them all). Equal copies could still
    // have lost an edit everywhere.
    QString MissingEdits(const TestCompany& copy);
    // "" when every copy compares equal with the main system and has every edit.
    QString CopiesDifferences();
    // A round of the whole fleet: what a cycle left under way reaches every copy.
    void SettleFleet();
    // The sync files in the SYNC folder as "recipient<-sender #sequence".
    std::multiset<std::string> Waiting();
    static std::string Joined(const std::multiset<std::string>& files);
    // The error, warning, injection and take-back lines the computers logged.
    std::string ErrorLines();

    QString m_product, m_phoneLabel, m_mainCustomer, m_terms;
};

}  // namespace krna::test
