#pragma once
// What the transport tests share: a computer of their own with the debug log on,
// waits shortened to nothing, and a minimal open company (a SQLite file with a
// Company row and a pointer file naming the SYNC folder) set into the agent state.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

#include "TestComputer.h"
#include "TestZips.h"
#include "platform/CompanyLibrary.h"

namespace krna::test {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a company whose Company row holds these values (a null mainUniqueId is
    // stored as NULL). syncFolder empty: the pointer file names none.
    void OpenCompany(const QString& uniqueId, int companyType, const QVariant& mainUniqueId, const QString& syncFolder);
    // The default company: main system "{C0FFEE00-0000-0000-0000-000000000001}" with
    // the SYNC folder SyncFolder().
    void OpenDefaultCompany();
    QString SyncFolder() const;  // <computer dir>/SYNC, created
    QString TempFolder() const;  // the computer's temporary folder

    // The messages of the debug log (date stamps cut off), in order.
    QStringList LogMessages() const;
    // Index of the first message equal to text, or -1.
    qsizetype IndexOfMessage(const QString& text) const;

    // Writes a file with the given bytes; true on success.
    static bool WriteBytes(const QString& path, const QByteArray& bytes);
    static QByteArray ReadBytes(const QString& path);
    // Names in a folder (files and folders, hidden ones included), sorted.
    static QStringList Entries(const QString& folder);

    std::unique_ptr<TestComputer> computer;
    std::unique_ptr<krna::CompanyLibrary> library;
    QTemporaryDir companyDir;
};

}  // namespace krna::test
