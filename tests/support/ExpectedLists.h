#pragma once
// Lists of the sync design written out by hand, as the expected values of the tests
// that check the code's own lists and what the steps do with them. They are kept
// apart from the code on purpose: a change to the code's list must fail a test here
// until this copy is changed with it.
#include <QString>
#include <QStringList>
#include <iterator>
#include <utility>

#include "QtPrinters.h"

namespace krna::test {

// The full company export (initial sync and reset data): element name and query, in
// the order they are added to the engine.
inline constexpr std::pair<const char*, const char*> kFullExportPairs[] = {
    {"ProductTypes", "SELECT * FROM vwExporting_ProductTypes"},
    {"Manufacturers", "SELECT * FROM vwExporting_Manufacturers"},
    {"PhoneLabels", "SELECT * FROM vwExporting_PhoneLabels"},
    {"EmailLabels", "SELECT * FROM vwExporting_EmailLabels"},
    {"SecurityRoles", "SELECT * FROM vwExporting_SecurityRoles"},
    {"SecurityRoleAccess", "SELECT * FROM vwExporting_SecurityRoleAccess"},
    {"DeliveryRanges", "SELECT * FROM vwExporting_DeliveryRanges"},
    {"DiscountGroups", "SELECT * FROM vwExporting_DiscountGroups"},
    {"EmailTemplates", "SELECT * FROM vwExporting_EmailTemplates"},
    {"AdditionalCharges", "SELECT * FROM vwExporting_AdditionalCharges"},
    {"Groups", "SELECT * FROM vwExporting_Groups"},
    {"OrderStatusCodes", "SELECT * FROM vwExporting_OrderStatusCodes"},
    {"CustomerTypes", "SELECT * FROM vwExporting_CustomerTypes"},
    {"OrderTypes", "SELECT * FROM vwExporting_OrderTypes"},
    {"PaymentMethods", "SELECT * FROM vwExporting_PaymentMethods"},
    {"Terms", "SELECT * FROM vwExporting_Terms"},
    {"ShippingMethods", "SELECT * FROM vwExporting_ShippingMethods"},
    {"SetupOptions", "SELECT * FROM vwExporting_SetupOptions"},
    {"SalesTaxCodes", "SELECT * FROM vwExporting_SalesTaxCodes"},
    {"SalesTaxGroups", "SELECT * FROM vwExporting_SalesTaxGroups"},
    {"SalesTaxGroupCodes", "SELECT * FROM vwExporting_SalesTaxGroupCodes"},
    {"ReferralMethods", "SELECT * FROM vwExporting_ReferralMethods"},
    {"Reports", "SELECT * FROM vwExporting_Reports"},
    {"JobTypes", "SELECT * FROM vwExporting_JobTypes"},
    {"Locations", "SELECT * FROM vwExporting_Locations"},
    {"MeasurementRooms", "SELECT * FROM vwExporting_MeasurementRooms"},
    {"MeasurementItems", "SELECT * FROM vwExporting_MeasurementItems"},
    {"MeasurementMounts", "SELECT * FROM vwExporting_MeasurementMounts"},
    {"PurchaseOrderStatusCodes", "SELECT * FROM vwExporting_PurchaseOrderStatusCodes"},
    {"PurchaseOrderItemStatusCodes", "SELECT * FROM vwExporting_PurchaseOrderItemStatusCodes"},
    {"Employees", "SELECT * FROM vwExporting_Employees"},
    {"EmployeeAddresses", "SELECT * FROM vwExporting_EmployeeAddresses"},
    {"EmployeeActivity",
     "SELECT * FROM vwExporting_EmployeeActivity"
     " WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"EmployeeSecurityRoles", "SELECT * FROM vwExporting_EmployeeSecurityRoles"},
    {"Customers", "SELECT * FROM vwExporting_Customers"},
    {"GroupedCustomers", "SELECT * FROM vwExporting_GroupedCustomers"},
    {"CustomerActivity",
     "SELECT * FROM vwExporting_CustomerActivity"
     " WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"CustomerAddresses", "SELECT * FROM vwExporting_CustomerAddresses"},
    {"Vendors", "SELECT * FROM vwExporting_Vendors"},
    {"VendorActivity", "SELECT * FROM vwExporting_VendorActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"Products", "SELECT * FROM vwExporting_Products"},
    {"ProductVendors", "SELECT * FROM vwExporting_ProductVendors"},
    {"ProductActivity",
     "SELECT * FROM vwExporting_ProductActivity"
     " WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {"ProductTags", "SELECT * FROM vwExporting_ProductTags"},
    {"Discounts", "SELECT * FROM vwExporting_Discounts"},
    {"OptionCallouts", "SELECT * FROM vwExporting_OptionCallouts"},
    {"OptionDefaults", "SELECT * FROM vwExporting_OptionDefaults"},
    {"OptionDetailSettings", "SELECT * FROM vwExporting_OptionDetailSettings"},
    {"Attachments", "SELECT * FROM vwExporting_Attachments WHERE AttachmentType <> 2 AND AttachmentType <> 3"},
    {"CompanyFeatures", "SELECT * FROM vwExporting_CompanyFeatures"},
    {"CompanySetup", "SELECT * FROM vwExporting_CompanySetup"},
    {"RequireDepositCriteria", "SELECT * FROM vwExporting_RequireDepositCriteria"},
    {"FieldMeasureCriteria", "SELECT * FROM vwExporting_FieldMeasureCriteria"},
};
static_assert(std::size(kFullExportPairs) == 53);

// The statements ClearTablesForSyncReset runs, in order. The first 18 empty one table
// each; the last empties the journal except for the entries this copy has not sent yet
// (after Company.LastAuditID) of tables outside the first 18.
inline constexpr const char* kResetStatements[] = {
    "DELETE FROM FieldMeasureCriteria",
    "DELETE FROM RequireDepositCriteria",
    "DELETE FROM CompanySetup",
    "DELETE FROM CompanyFeatures",
    "DELETE FROM OptionDetailSettings",
    "DELETE FROM OptionDefaults",
    "DELETE FROM OptionCallouts",
    "DELETE FROM Discounts",
    "DELETE FROM ProductTags",
    "DELETE FROM EmployeeSecurityRoles",
    "DELETE FROM Reports",
    "DELETE FROM SetupOptions",
    "DELETE FROM AdditionalCharges",
    "DELETE FROM EmailTemplates",
    "DELETE FROM SecurityRoleAccess",
    "DELETE FROM EmailLabels",
    "DELETE FROM PhoneLabels",
    "DELETE FROM cacheProductStyles",
    "DELETE FROM AuditLog WHERE ID <= (SELECT LastAuditID FROM Company) OR LOWER(TableName) IN "
    "('fieldmeasurecriteria', 'requiredepositcriteria', 'companysetup', 'companyfeatures', 'optiondetailsettings', "
    "'optiondefaults', 'optioncallouts', 'discounts', 'producttags', 'employeesecurityroles', 'reports', "
    "'setupoptions', 'additionalcharges', 'emailtemplates', 'securityroleaccess', 'emaillabels', 'phonelabels', "
    "'cacheproductstyles')",
};
static_assert(std::size(kResetStatements) == 19);

inline QStringList FullExportElementNames()
{
    QStringList names;
    for (const auto& [element, query] : kFullExportPairs) names << QString::fromLatin1(element);
    return names;
}

inline QStringList FullExportQueries()
{
    QStringList queries;
    for (const auto& [element, query] : kFullExportPairs) queries << QString::fromLatin1(query);
    return queries;
}

inline QStringList ResetStatements()
{
    QStringList statements;
    for (const char* statement : kResetStatements) statements << QString::fromLatin1(statement);
    return statements;
}

// The tables of the first count reset statements (all when count is negative): the
// word after "DELETE FROM ".
inline QStringList ResetTableNames(qsizetype count = -1)
{
    QStringList names;
    for (const QString& statement : ResetStatements()) names << statement.section(QLatin1Char(' '), 2, 2);
    return count < 0 ? names : names.mid(0, count);
}

}  // namespace krna::test
