#pragma once
// The zip component (libzip): standard zip archives, read and written by exact entry
// name. Reading never trusts the sizes an archive declares: extraction counts the bytes
// actually produced and stops with an error once they pass kMaxEntryBytes (a ceiling
// no sync file of a company comes near: a zip bomb) or would leave less than
// kFreeSpaceReserve (or a tenth of the file system, whichever is less) free on the
// folder it writes to, so that no archive can fill the disk. There is no expansion-
// ratio rule: a blank image or a zero-filled attachment compresses about 1000 to 1,
// as a bomb does, and only the output's size tells them apart. Entry names are never
// used as paths: an entry is written only into the folder given, under its own name,
// for this user only (0600).
// Results follow the component's convention: 1 for success, 0 for failure, with
// LastErrorText() saying why and LastFault() what kind of failure it was.
#include <QString>
#include <memory>
#include <optional>

struct zip;

namespace krna {

// What a failure to read a received archive says about the file, for the caller to
// decide its fate: Transient failures lie with this computer or the moment (the file
// went away, no room, an I/O error, a folder missing): the file may pass later and
// must stay. Damaged failures lie with the file itself (not a zip archive, truncated,
// a checksum or compressed-data error, an entry past the limits or with a name that
// is not a plain file name, no such entry): it will never pass.
enum class ZipFault { None, Transient, Damaged };

class ZipComponent {
public:
    static constexpr qint64 kMaxEntryBytes = 4LL * 1024 * 1024 * 1024;  // 4 GiB
    static constexpr qint64 kFreeSpaceReserve = 256LL * 1024 * 1024;    // 256 MiB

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
    // Writes the entry into folder under its own name. limit: the most bytes a file
    // of this kind holds (a header is a few hundred bytes); more is refused as a bomb.
    int ExtractEntry(qint64 entry, const QString& folder, qint64 limit = kMaxEntryBytes);
    void CloseArchive();

    QString LastErrorText() const;
    ZipFault LastFault() const;

private:
    int Failed(ZipFault fault, const QString& text);

    ::zip* m_archive = nullptr;
    bool m_forWriting = false;  // the open archive was started by NewArchive
    QString m_path;
    QString m_lastError;
    ZipFault m_lastFault = ZipFault::None;
};

// Creation of the component; null when it is missing (Components::kZip).
std::unique_ptr<ZipComponent> CreateZipComponent();

}  // namespace krna
