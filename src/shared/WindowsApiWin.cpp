/*
 * Calls Win32 for folders, names, versions and file contents and returns the results as Qt values,
 * with a failure shown by an empty string or nullopt. Wide text comes back through FromWide, which
 * cuts it at the first NUL, so a whole fixed buffer can be passed to it. No data is kept between
 * calls; UseBinaryStandardStreams alone changes something lasting, the mode of the process's
 * output streams.
 */
#include "shared/WindowsApi.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <windows.h>
#include <shlobj.h>
#include <winnetwk.h>
#include <winver.h>

#include <vector>

namespace krna::Windows {
namespace {

QString FromWide(const wchar_t* text, qsizetype length = -1)
{
    if (!text)
        return {};
    QString s = length < 0 ? QString::fromWCharArray(text) : QString::fromWCharArray(text, length);
    const qsizetype nul = s.indexOf(QChar(0));
    if (nul >= 0)
        s.truncate(nul);
    return s;
}

std::wstring ToWide(const QString& text)
{
    return text.toStdWString();
}

// Trailing separators go while more than three characters remain: "D:\Data\" becomes "D:\Data",
// but the root "D:\" keeps its own, without which it would mean the drive's current folder.
QString KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
        result = FromWide(path);
    // The shell's string is the caller's to free even after a failed call; null is accepted.
    CoTaskMemFree(path);
    while (result.size() > 3 && (result.endsWith(u'\\') || result.endsWith(u'/'))) result.chop(1);
    return result;
}

}  // namespace

QString ProgramDataFolder()
{
    return KnownFolder(FOLDERID_ProgramData);
}

QString LocalAppDataFolder()
{
    return KnownFolder(FOLDERID_LocalAppData);
}

QString ComputerName()
{
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size))
        return {};
    return FromWide(buffer, static_cast<qsizetype>(size));
}

QString ProgramFilePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A full buffer means the path may have been cut, so the call is repeated with twice the
        // room: 260, 520, 1040 characters and so on.
        if (n < buffer.size())
            return FromWide(buffer.data(), static_cast<qsizetype>(n));
        buffer.resize(buffer.size() * 2);
    }
}

QString TemporaryFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // With too small a buffer the call returns the size it needs, not a length, so a value above
    // MAX_PATH comes without usable text.
    if (n == 0 || n > MAX_PATH)
        return {};
    return FromWide(buffer, static_cast<qsizetype>(n));
}

QString MappedDriveRemoteName(const QString& drive, unsigned long* status)
{
    // 520 characters, the buffer size the agent has always given the call.
    wchar_t remote[520] = {};
    DWORD length = 520;
    const std::wstring local = ToWide(drive);
    const DWORD result = WNetGetConnectionW(local.c_str(), remote, &length);
    if (status)
        *status = result;
    // Two failures pass as well, so that a name left in the buffer is still returned; the buffer
    // starts zeroed, so an untouched one reads as empty.
    if (result != NO_ERROR && result != ERROR_CONNECTION_UNAVAIL && result != ERROR_NOT_CONNECTED)
        return {};
    return FromWide(remote, 520).trimmed();
}

void UseBinaryStandardStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

QString FileVersion(const QString& path)
{
    const std::wstring file = ToWide(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size < 1)
        return {};
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return {};
    // Will point into block, so it is not freed and is valid only as long as block lives.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || !info ||
        infoSize < sizeof(VS_FIXEDFILEINFO))
        return {};
    // Each 32-bit half packs two numbers: 0x00020005 in dwFileVersionMS gives "2.5".
    return QStringLiteral("%1.%2.%3.%4")
        .arg(HIWORD(info->dwFileVersionMS))
        .arg(LOWORD(info->dwFileVersionMS))
        .arg(HIWORD(info->dwFileVersionLS))
        .arg(LOWORD(info->dwFileVersionLS));
}

std::optional<QByteArray> ReadSharedFile(const QString& path, bool* missing)
{
    if (missing)
        *missing = false;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE file =
        CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (missing)
            *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        // A failed read drops the bytes gathered so far: the caller gets nullopt, with *missing
        // still false, rather than part of a file.
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            CloseHandle(file);
            return std::nullopt;
        }
        // Success with zero bytes is the end of the file; an empty file gives an empty array, not
        // nullopt.
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    CloseHandle(file);
    return bytes;
}

}  // namespace krna::Windows
