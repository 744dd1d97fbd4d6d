// The tables a sync reset empties before its data are imported, and the emptying.
#include "sync/SyncResetTables.h"

#include <array>
#include <memory>
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/Templates.h"

namespace krna {

namespace {

// Emptied before reset data are imported, in this order. The first 17 are elements of
// the full export whose rows a reset replaces outright; cacheProductStyles is rebuilt
// by the product. The journal starts over with the fresh copy, except for the entries
// this copy has not sent yet (made after it asked for the reset): they are sent after
// the reset data, and their rows keep this copy's values. The entries of the tables the
// reset replaces outright go too: those rows are the main system's now.
constexpr std::array<const char16_t*, 19> kResetTables{
    u"DELETE FROM FieldMeasureCriteria",
    u"DELETE FROM RequireDepositCriteria",
    u"DELETE FROM CompanySetup",
    u"DELETE FROM CompanyFeatures",
    u"DELETE FROM OptionDetailSettings",
    u"DELETE FROM OptionDefaults",
    u"DELETE FROM OptionCallouts",
    u"DELETE FROM Discounts",
    u"DELETE FROM ProductTags",
    u"DELETE FROM EmployeeSecurityRoles",
    u"DELETE FROM Reports",
    u"DELETE FROM SetupOptions",
    u"DELETE FROM AdditionalCharges",
    u"DELETE FROM EmailTemplates",
    u"DELETE FROM SecurityRoleAccess",
    u"DELETE FROM EmailLabels",
    u"DELETE FROM PhoneLabels",
    u"DELETE FROM cacheProductStyles",
    u"DELETE FROM AuditLog WHERE ID <= (SELECT LastAuditID FROM Company) OR LOWER(TableName) IN "
    u"('fieldmeasurecriteria', 'requiredepositcriteria', 'companysetup', 'companyfeatures', 'optiondetailsettings', "
    u"'optiondefaults', 'optioncallouts', 'discounts', 'producttags', 'employeesecurityroles', 'reports', "
    u"'setupoptions', 'additionalcharges', 'emailtemplates', 'securityroleaccess', 'emaillabels', 'phonelabels', "
    u"'cacheproductstyles')",
};

}  // namespace

QStringList ResetTableStatements()
{
    QStringList statements;
    for (const char16_t* statement : kResetTables) statements << QString::fromUtf16(statement);
    return statements;
}

void ClearTablesForSyncReset()
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    if (!library)
        return;
    std::unique_ptr<Database> sql = library->KRNASQL();
    if (!sql)
        return;
    // Results are not examined: a table that cannot be emptied must not keep the
    // others from being emptied.
    for (const char16_t* statement : kResetTables) sql->ExecuteNonQuery(FillTemplate(QString::fromUtf16(statement)));
    sql->PreTerminate();
}

bool ClearTablesForSyncReset(Database& db, QString* error)
{
    // Inside the import's transaction: a refused or interrupted import leaves every
    // table as it was. Each statement must succeed (on PostgreSQL a failed statement
    // would end the transaction anyway). The emptying itself is not journalled: kept,
    // its entries would go to the main system as deletions of every row emptied.
    if (!db.SetJournalSuppressed(true)) {
        *error = QStringLiteral("the journal could not be suspended: ") + db.LastSQLErrorDescription();
        return false;
    }
    for (const char16_t* statement : kResetTables) {
        const QString sql = FillTemplate(QString::fromUtf16(statement));
        if (db.ExecuteNonQuery(sql) < 0) {
            *error = QStringLiteral("'") + sql + QStringLiteral("' failed: ") + db.LastSQLErrorDescription();
            return false;
        }
    }
    if (!db.SetJournalSuppressed(false)) {
        *error = QStringLiteral("the journal could not be switched back on: ") + db.LastSQLErrorDescription();
        return false;
    }
    return true;
}

}  // namespace krna
