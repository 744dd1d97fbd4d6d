// Windows form of FileLock: the file is opened without sharing for writing and held
// with LockFileEx (exclusive, fail at once). The system drops both when the process
// ends in any way, so a crashed agent never leaves a company or the instance slot
// locked. Two FileLock objects on one path exclude each other inside one process too.
#include "agent/FileLock.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include "shared/Computer.h"
#include "shared/WindowsApi.h"

namespace krna {

bool FileLock::TryLock(const QString& path)
{
    Unlock();
    m_busy = false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE file = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_busy = GetLastError() == ERROR_SHARING_VIOLATION;
        return false;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD error = GetLastError();
        m_busy = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(file);
    m_path = path;
    return true;
}

void FileLock::Unlock()
{
    if (m_handle == kNoHandle)
        return;
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED whole{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
    m_handle = kNoHandle;
    m_path.clear();
}

QString InstanceLockPath()
{
    // Beside the settings file where a computer names one (tests, several computers on
    // one account), otherwise in the user's own local application data: one slot per
    // user logon. A fixed name, not the program file name: a renamed copy is still the agent.
    const QString settingsFile = Computer::Current().settingsFile;
    const QString folder = settingsFile.isEmpty() ? Windows::LocalAppDataFolder() + QStringLiteral("\\Vellacor")
                                                  : QDir::toNativeSeparators(QFileInfo(settingsFile).absolutePath());
    return folder + QStringLiteral("\\krna5rwsync.instance.lock");
}

}  // namespace krna
