#pragma once
// The full company export (ExportCompanyData, ExportCompanyDataForReset in Steps.h).
#include <QStringList>

namespace krna {

// The 53 element names of the full export, in the order they are added to the engine.
QStringList CompanyExportElements();

}  // namespace krna
