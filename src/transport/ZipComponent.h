#pragma once
// The zip component (libzip): standard zip archives, read and written by exact entry
// name. Reading never trusts the sizes an archive declares: extraction counts the bytes
// actually produced and stops with an error at kMaxEntryBytes or when the expansion
// ratio passes kMaxExpansionRatio (a zip bomb). Entry names are never used as paths:
// an entry is written only into the folder given, under its own base name.
// Results follow the component's convention: 1 for success, 0 for failure, with
// LastErrorText() saying why.
#include <QString>
#include <memory>
#include <optional>

struct zip;

namespace krna {

class ZipComponent {
public:
    static constexpr qint64 kMaxEntryBytes = 2LL * 1024 * 1024 * 1024;  // 2 GiB
    static constexpr qint64 kMaxExpansionRatio = 200;  // above 1 MiB of output

    ZipComponent();
    ~ZipComponent();
    ZipComponent(const ZipComponent&) = delete;
    ZipComponent& operator=(const ZipComponent&) = delete;

    // Writing.
    int NewArchive(const QString& path);
    // folder/"*.*": every file below folder (with subfolders when includeSubfolders),
    // named by its path below folder.
    int AddFiles(const QString& folderPattern, int includeSubfolders);
    int WriteAndClose();

    // Reading.
    int OpenArchive(const QString& path);
    std::optional<qint64> FindEntry(const QString& name) const;
    int ExtractEntry(qint64 entry, const QString& folder);
    void CloseArchive();

    QString LastErrorText() const;

private:
    ::zip* m_archive = nullptr;
    bool m_forWriting = false;  // the open archive was started by NewArchive
    QString m_path;
    QString m_lastError;
};

// Creation of the component; null when it is missing (Components::kZip).
std::unique_ptr<ZipComponent> CreateZipComponent();

}  // namespace krna
