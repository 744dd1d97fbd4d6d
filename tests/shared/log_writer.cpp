// Helper process of the debug-log tests: appends <count> event-log lines
// "<tag> <n> <padding>" to the log of the common data folder given, as one agent does.
//   shared_log_writer <common data folder> <tag> <count>
#include "shared/Computer.h"
#include "shared/DebugLog.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 3)
        return 2;
    krna::ComputerPaths paths = krna::Computer::FromEnvironment();
    paths.commonAppData = args[0];
    paths.programName = QStringLiteral("krna5rwsync");
    krna::Computer::Use(paths);
    const int count = args[2].toInt();
    // Long enough that a torn or overlapping write shows in the line's shape.
    const QString padding(120, u'x');
    for (int i = 0; i < count; ++i) krna::WriteEventLog(args[1] + u' ' + QString::number(i) + u' ' + padding);
    return 0;
}
