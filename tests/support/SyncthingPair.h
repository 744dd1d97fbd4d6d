#pragma once
// A folder replicated by a file-sync service: one Syncthing instance per computer, each
// with a home of its own (`syncthing generate`), listening and answering its API on free
// ports of 127.0.0.1, the device ids of all instances exchanged in every configuration;
// global and local discovery, relays, NAT traversal, STUN, usage reporting, crash
// reporting and upgrades all off, so that no packet leaves loopback. Each computer's
// SYNC folder is its own instance's copy of one shared folder: what one computer writes
// reaches the others a moment later, through Syncthing's temporary files, and two
// writers of one name leave a conflict copy. Linux only.
#include <QJsonObject>
#include <QString>
#include <memory>
#include <vector>

#include "ShareProcesses.h"
#include "Shares.h"

namespace krna::test {

class SyncthingPair final : public Share {
public:
    // Empty with the reason in *why when syncthing is missing or an instance would not start.
    static std::unique_ptr<SyncthingPair> Make(const QString& root, int computers, QString* why);
    ~SyncthingPair() override = default;

    ShareKind Kind() const override { return ShareKind::Syncthing; }
    QString View(int index) const override;
    // Asks every instance to scan its copy, then waits until every instance is idle,
    // needs nothing, sees every other one complete and every copy lists the same files.
    bool Settle(int timeoutMs, QString* why) override;
    // Every instance stopped (replication halts, each copy stays as it is) and started.
    bool Interrupt(QString* why) override;
    bool Resume(QString* why) override;
    // One instance stopped or started: that computer's copy falls behind / catches up.
    bool StopInstance(int index);
    bool StartInstance(int index, QString* why);

    // One call of an instance's REST API (GET, or POST when post); the JSON object of
    // the answer, empty on failure.
    QJsonObject Api(int index, const QString& pathAndQuery, bool post = false) const;

private:
    struct Instance {
        QString home, folder, deviceId, apiKey;
        quint16 listenPort = 0, guiPort = 0;
        std::unique_ptr<ServerProcess> process;
    };
    SyncthingPair() = default;
    bool WriteConfig(size_t index, QString* why) const;
    bool WaitConnected(int timeoutMs, QString* why);

    QString m_root;
    std::vector<Instance> m_instances;
};

}  // namespace krna::test
