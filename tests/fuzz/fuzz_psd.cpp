// The company pointer file reader: the input is a .psd file. A file that loads names a
// database of a known kind and holds only clean one-line values.
#include "FuzzSupport.h"
#include "platform/CompanyManager.h"

using namespace krna;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::FuzzComputer::Get().Scratch() + QStringLiteral("/company.psd");
    if (!fuzz::WriteFile(path, data, size))
        return 0;
    PsdFile psd;
    if (!psd.Load(path)) {
        FuzzCheck(psd.ConnectionString().isEmpty() && psd.CompanyName().isEmpty(), "nothing of a refused file is kept");
        return 0;
    }
    const QString connection = psd.ConnectionString();
    FuzzCheck(connection.startsWith(QStringLiteral("sqlite:"), Qt::CaseInsensitive) ||
                  connection.startsWith(QStringLiteral("postgres"), Qt::CaseInsensitive),
              "a loaded file names a database of a known kind");
    for (const QString& value : {psd.CompanyName(), connection, psd.SyncFolder()})
        FuzzCheck(!value.contains(u'\r') && !value.contains(u'\n') && !value.contains(QChar(u'\0')),
                  "a value is one clean line");
    return 0;
}
