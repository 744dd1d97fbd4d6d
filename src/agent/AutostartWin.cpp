// The agent's Run value below HKEY_CURRENT_USER: started by the shell at the user's logon.
#include "agent/Autostart.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <string>
#include <vector>

namespace krna {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"krna5rwsync";

QString RunKeyText()
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\krna5rwsync");
}

}  // namespace

QString QuoteAutostartArgument(const QString& argument)
{
    // The rules of CommandLineToArgvW: quotes around an argument with blanks or quotes;
    // backslashes are literal unless they precede a quote, then they are doubled.
    if (!argument.isEmpty() && !argument.contains(u' ') && !argument.contains(u'\t') && !argument.contains(u'"'))
        return argument;
    QString quoted = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            quoted += QString(backslashes * 2 + 1, u'\\');
        } else {
            quoted += QString(backslashes, u'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted += QString(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}

bool InstallAutostart(const QString& program, const QStringList& arguments, QString* where)
{
    if (where)
        *where = RunKeyText();
    // The program path is always quoted: a path with blanks must not be read as
    // "C:\Program" followed by arguments.
    QString command = u'"' + QDir::toNativeSeparators(QFileInfo(program).absoluteFilePath()) + u'"';
    for (const QString& argument : arguments) command += u' ' + QuoteAutostartArgument(argument);
    const std::wstring data = command.toStdWString();
    return RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool RemoveAutostart(QString* where)
{
    if (where)
        *where = RunKeyText();
    const LONG result = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

QString AutostartCommand()
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) !=
        ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer.data());
}

}  // namespace krna
