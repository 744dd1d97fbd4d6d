// krna5admin: the company tool. Everything it does lives in the platform library
// (admin/AdminTool.h); this file only hands over the arguments.
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "admin/AdminTool.h"
#include "shared/Umask.h"

#ifdef Q_OS_WIN
#include "shared/WindowsApi.h"
#endif

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    krna::Windows::UseBinaryStandardStreams();
#endif
    // Company databases, pointer files and settings are this user's alone.
    krna::RestrictUmask();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("krna5admin"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return krna::Admin::RunCommandLine(QCoreApplication::arguments().mid(1), out, err);
}
