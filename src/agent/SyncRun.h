#pragma once
// One sync pass over every company pointer file, and the two step sequences.
#include <QString>
#include "platform/CompanyLibrary.h"
#include "shared/Status.h"

namespace krna {

void RunSync(StatusTarget* status);
bool OpenCompany(CompanyLibrary& library, const QString& psdPath);
bool IsMainCompany();
void SyncAsMain(StatusTarget* status);
void SyncAsRoaming(StatusTarget* status);
void DevelopmentPass(const QString& psdPath, qint16 operatingMode);

}  // namespace krna
