#pragma once
// The SYNC folder as offices have it, for the multi-process tests: a local folder every
// computer sees as it is, a Windows file share (SambaShare.h: smbd on loopback, each
// computer its own smbnetfs mount), or a folder a file-sync service replicates
// (SyncthingPair.h: one Syncthing instance per computer, each with its own copy of the
// folder). A test asks for a share of a kind and gives each simulated computer its view.
//
// Every server and instance runs on loopback only, in the share's own temporary folder,
// and is stopped and cleaned up when the share object goes (also when a test fails).
// Linux only.
#include <QString>
#include <memory>
#include <optional>

namespace krna::test {

enum class ShareKind { Local, Smb, Syncthing };

// "local", "smb", "syncthing".
QString ShareKindName(ShareKind kind);
std::optional<ShareKind> ParseShareKind(const QString& name);

class Share {
public:
    virtual ~Share() = default;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    virtual ShareKind Kind() const = 0;
    // The SYNC folder as computer `index` (0-based, 0 the main system) sees it.
    virtual QString View(int index) const = 0;
    // Waits (at most timeoutMs) until every computer sees the same files: what happens on
    // its own over some minutes in an office. Immediate for a local folder and a file
    // share; a replicated folder waits for the service. False with the reason in *why.
    virtual bool Settle(int timeoutMs, QString* why) = 0;
    // Takes the share away from every computer (the server stopped, the sync service
    // ended) and brings it back. False with the reason in *why.
    virtual bool Interrupt(QString* why) = 0;
    virtual bool Resume(QString* why) = 0;

protected:
    Share() = default;
};

// Makes a share of `kind` for `computers` computers under `root` (a folder of the
// test's own). Empty with the reason in *why when it cannot be made here (no binary, no
// FUSE, a server that would not start): the test skips with that reason.
std::unique_ptr<Share> MakeShare(ShareKind kind, const QString& root, int computers, QString* why);

}  // namespace krna::test
