#pragma once
// The few Win32 calls of the Windows build, behind Qt types so that no other source
// needs <windows.h>. Built on Windows only (WindowsApiWin.cpp).
#include <QByteArray>
#include <QString>

#include <optional>

namespace krna::Windows {

// FOLDERID_ProgramData (C:\ProgramData on a typical system), without a trailing
// separator; empty when the shell does not know it.
QString ProgramDataFolder();
// FOLDERID_LocalAppData of the current user, without a trailing separator.
QString LocalAppDataFolder();
// The computer's NetBIOS name (GetComputerNameW); empty on failure.
QString ComputerName();
// The full path of this process's program file (GetModuleFileNameW).
QString ProgramFilePath();
// The temporary folder (GetTempPathW), cut at its first NUL.
QString TemporaryFolder();

// The network path of a drive ("S:") as WNetGetConnectionW reports it. status gets
// the call's result (0 success, 1201 remembered but not available, 2250 not connected,
// others); the name is empty when the call gave none.
QString MappedDriveRemoteName(const QString& drive, unsigned long* status);

// Standard output and error without the C runtime's "\n" to "\r\n" translation, so the
// programs' text is byte for byte the same as on Linux (scripts read it).
void UseBinaryStandardStreams();

// The file version of a program's version resource, as "a.b.c.d"; empty when the file
// has no version resource.
QString FileVersion(const QString& path);

// The whole content of a file, read through a handle that lets other processes read,
// write, rename and replace the file meanwhile (FILE_SHARE_DELETE, which Qt's QFile does
// not give): a reader never keeps a writer from putting a new file in its place.
// Nothing when the file cannot be opened or read; *missing tells whether it is not there.
std::optional<QByteArray> ReadSharedFile(const QString& path, bool* missing);

}  // namespace krna::Windows
