#pragma once
// Two computers of one company for the initial-sync, reset and apply tests: a main
// system and a roaming workstation, each with its own locations (TestComputer), their
// companies side by side in one temporary folder and one SYNC folder between them.
// Each side's steps run with that side's computer in force and its company opened as
// the sync run opens it.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <functional>
#include <memory>

#include "TestCompany.h"
#include "TestComputer.h"
#include "shared/Status.h"

namespace krna::test {

class TwoSides {
public:
    TwoSides();

    // Creates the main company (seeded with seedRows rows per large table) and the
    // roaming copy; connections empty for SQLite. False (with a test failure) on error.
    bool Create(int seedRows = 10, const QString& mainConnection = {}, const QString& roamingConnection = {});

    // Runs work with that side's computer in force and its company open.
    void AsMain(const std::function<void(OpenedCompany&)>& work);
    void AsRoaming(const std::function<void(OpenedCompany&)>& work);

    // The whole initial-sync handshake, step by step; true when both sides are Ready.
    bool Handshake();

    // One value of a statement on a side's database (bound values as the steps bind them).
    QString MainValue(const QString& sql, const QVariantList& values = {});
    QString RoamingValue(const QString& sql, const QVariantList& values = {});
    qint64 MainNumber(const QString& sql, const QVariantList& values = {});
    qint64 RoamingNumber(const QString& sql, const QVariantList& values = {});
    qint64 MainExec(const QString& sql, const QVariantList& values = {});
    qint64 RoamingExec(const QString& sql, const QVariantList& values = {});

    // Full paths of the .zip files in the SYNC folder, in name order.
    QStringList SyncFiles() const;
    // Those addressed to a unique ID (recipient part compared without braces and case).
    QStringList SyncFilesFor(const QString& uniqueId) const;

    // The debug log of a side from the given length on (LogText().size() taken before).
    QString MainLogSince(qsizetype from) const;
    QString RoamingLogSince(qsizetype from) const;

    // ~suz folders left in a computer's temporary folder.
    static QStringList WorkingFolders(const TestComputer& computer);

    QTemporaryDir dir;
    QString syncFolder;
    TestComputer mainPc{QStringLiteral("MAINPC")};
    TestComputer roamingPc{QStringLiteral("LAPTOP1")};
    TestCompany main;
    TestCompany roaming;
    TextStatus status;
};

// A sync file made by hand, as the main system would send it: id.dat with the given
// keys, data.xml exported from the open company by the given element/query pairs (no
// data.xml when pairs is empty), packed and placed into folder under name.
struct HandMadeFile {
    QString name;               // final file name, e.g. RECIPIENT~TOKEN~20260101T000001.zip
    QStringList headerLines;    // "Key=Value" lines of the GENERAL section
    QList<std::pair<QString, QString>> pairs;  // element, query
    QVariantList values;        // bound into every query
};
QString MakeSyncFile(OpenedCompany& company, const QString& folder, const HandMadeFile& file);

// A zip archive of the given entries (name, content) at path.
bool MakeZip(const QString& path, const QList<std::pair<QString, QByteArray>>& entries);

}  // namespace krna::test
