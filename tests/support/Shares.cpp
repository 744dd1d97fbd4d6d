/*
 * Maps share kinds to names and back and makes the share of a kind under a root folder. The local
 * kind is one folder handed to every computer, so it has nothing to settle or resume; the other
 * kinds are left to their own Make functions, which are built in outside Windows.
 */
#include "Shares.h"

#include <QDir>

#ifndef _WIN32
#include "SambaShare.h"
#include "SyncthingPair.h"
#endif

namespace krna::test {

namespace {

// One folder that every computer sees as it is.
class LocalShare final : public Share {
public:
    explicit LocalShare(const QString& root) : m_folder(root + QStringLiteral("/SYNC")) { QDir().mkpath(m_folder); }
    ShareKind Kind() const override { return ShareKind::Local; }
    QString View(int) const override { return m_folder; }
    bool Settle(int, QString*) override { return true; }
    // Writes the reason without a check, so why must not be null.
    bool Interrupt(QString* why) override
    {
        *why = QStringLiteral("a local folder cannot be taken away");
        return false;
    }
    bool Resume(QString*) override { return true; }

private:
    QString m_folder;
};

}  // namespace

QString ShareKindName(ShareKind kind)
{
    switch (kind) {
        case ShareKind::Local:
            return QStringLiteral("local");
        case ShareKind::Smb:
            return QStringLiteral("smb");
        case ShareKind::Syncthing:
            return QStringLiteral("syncthing");
    }
    return {};
}

std::optional<ShareKind> ParseShareKind(const QString& name)
{
    // Goes through the names of ShareKindName, so the two stay in step: "SMB" gives Smb, "samba"
    // gives nothing. A new kind has to be added to this list too.
    for (ShareKind kind : {ShareKind::Local, ShareKind::Smb, ShareKind::Syncthing})
        if (name.compare(ShareKindName(kind), Qt::CaseInsensitive) == 0)
            return kind;
    return std::nullopt;
}

std::unique_ptr<Share> MakeShare(ShareKind kind, const QString& root, int computers, QString* why)
{
    QDir().mkpath(root);
    switch (kind) {
        case ShareKind::Local:
            return std::make_unique<LocalShare>(root);
#ifndef _WIN32
        case ShareKind::Smb:
            return SambaShare::Make(root, computers, why);
        case ShareKind::Syncthing:
            return SyncthingPair::Make(root, computers, why);
#else
        case ShareKind::Smb:
        case ShareKind::Syncthing:
            *why = QStringLiteral("the Samba and Syncthing shares are set up on Linux only");
            return nullptr;
#endif
    }
    // Reached with a value outside the enum; *why is then left as it was.
    return nullptr;
}

}  // namespace krna::test
