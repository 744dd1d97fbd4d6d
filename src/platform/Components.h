#pragma once
// The product's components are created by class name and creation may fail when a
// component is missing. KRNA_MISSING_COMPONENTS (comma-separated class names, e.g.
// "krnacup5.Upgrader") or SetMissingForTesting() makes creation of those fail, so the
// callers' "cannot be created" paths run for real.
#include <QString>
#include <QStringList>

namespace krna::Components {

inline const QString kCompanyLibrary = QStringLiteral("krnascl5.SharedCodeLibrary");
inline const QString kCompanyManager = QStringLiteral("krnacmgr5.Library");
inline const QString kFileManager = QStringLiteral("krnafm5.Library");
inline const QString kUpgrader = QStringLiteral("krnacup5.Upgrader");
inline const QString kEngine = QStringLiteral("krnaiee5.Engine");
inline const QString kZip = QStringLiteral("zip");

bool Available(const QString& className);
void SetMissingForTesting(const QStringList& classNames);

}  // namespace krna::Components
