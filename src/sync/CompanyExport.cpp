// The full company export: the one payload of an initial sync and of reset data.
// The 53 elements are fixed and ordered; each element is the name of the table that
// receives its rows on the roaming workstation, and the vwExporting_ views decide the
// columns. Activity is limited to the 30 days before the database server's UTC time,
// and attachments of types 2 and 3 stay on the main system.
#include "sync/CompanyExport.h"
#include <array>
#include "platform/ImportExportEngine.h"
#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"

namespace krna {

namespace {

struct ExportElement {
    const char16_t* element;
    const char16_t* query;
};

constexpr std::array<ExportElement, 53> kCompanyExport{{
    {u"ProductTypes", u"SELECT * FROM vwExporting_ProductTypes"},
    {u"Manufacturers", u"SELECT * FROM vwExporting_Manufacturers"},
    {u"PhoneLabels", u"SELECT * FROM vwExporting_PhoneLabels"},
    {u"EmailLabels", u"SELECT * FROM vwExporting_EmailLabels"},
    {u"SecurityRoles", u"SELECT * FROM vwExporting_SecurityRoles"},
    {u"SecurityRoleAccess", u"SELECT * FROM vwExporting_SecurityRoleAccess"},
    {u"DeliveryRanges", u"SELECT * FROM vwExporting_DeliveryRanges"},
    {u"DiscountGroups", u"SELECT * FROM vwExporting_DiscountGroups"},
    {u"EmailTemplates", u"SELECT * FROM vwExporting_EmailTemplates"},
    {u"AdditionalCharges", u"SELECT * FROM vwExporting_AdditionalCharges"},
    {u"Groups", u"SELECT * FROM vwExporting_Groups"},
    {u"OrderStatusCodes", u"SELECT * FROM vwExporting_OrderStatusCodes"},
    {u"CustomerTypes", u"SELECT * FROM vwExporting_CustomerTypes"},
    {u"OrderTypes", u"SELECT * FROM vwExporting_OrderTypes"},
    {u"PaymentMethods", u"SELECT * FROM vwExporting_PaymentMethods"},
    {u"Terms", u"SELECT * FROM vwExporting_Terms"},
    {u"ShippingMethods", u"SELECT * FROM vwExporting_ShippingMethods"},
    {u"SetupOptions", u"SELECT * FROM vwExporting_SetupOptions"},
    {u"SalesTaxCodes", u"SELECT * FROM vwExporting_SalesTaxCodes"},
    {u"SalesTaxGroups", u"SELECT * FROM vwExporting_SalesTaxGroups"},
    {u"SalesTaxGroupCodes", u"SELECT * FROM vwExporting_SalesTaxGroupCodes"},
    {u"ReferralMethods", u"SELECT * FROM vwExporting_ReferralMethods"},
    {u"Reports", u"SELECT * FROM vwExporting_Reports"},
    {u"JobTypes", u"SELECT * FROM vwExporting_JobTypes"},
    {u"Locations", u"SELECT * FROM vwExporting_Locations"},
    {u"MeasurementRooms", u"SELECT * FROM vwExporting_MeasurementRooms"},
    {u"MeasurementItems", u"SELECT * FROM vwExporting_MeasurementItems"},
    {u"MeasurementMounts", u"SELECT * FROM vwExporting_MeasurementMounts"},
    {u"PurchaseOrderStatusCodes", u"SELECT * FROM vwExporting_PurchaseOrderStatusCodes"},
    {u"PurchaseOrderItemStatusCodes", u"SELECT * FROM vwExporting_PurchaseOrderItemStatusCodes"},
    {u"Employees", u"SELECT * FROM vwExporting_Employees"},
    {u"EmployeeAddresses", u"SELECT * FROM vwExporting_EmployeeAddresses"},
    {u"EmployeeActivity",
     u"SELECT * FROM vwExporting_EmployeeActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {u"EmployeeSecurityRoles", u"SELECT * FROM vwExporting_EmployeeSecurityRoles"},
    {u"Customers", u"SELECT * FROM vwExporting_Customers"},
    {u"GroupedCustomers", u"SELECT * FROM vwExporting_GroupedCustomers"},
    {u"CustomerActivity",
     u"SELECT * FROM vwExporting_CustomerActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {u"CustomerAddresses", u"SELECT * FROM vwExporting_CustomerAddresses"},
    {u"Vendors", u"SELECT * FROM vwExporting_Vendors"},
    {u"VendorActivity", u"SELECT * FROM vwExporting_VendorActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {u"Products", u"SELECT * FROM vwExporting_Products"},
    {u"ProductVendors", u"SELECT * FROM vwExporting_ProductVendors"},
    {u"ProductActivity",
     u"SELECT * FROM vwExporting_ProductActivity WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())"},
    {u"ProductTags", u"SELECT * FROM vwExporting_ProductTags"},
    {u"Discounts", u"SELECT * FROM vwExporting_Discounts"},
    {u"OptionCallouts", u"SELECT * FROM vwExporting_OptionCallouts"},
    {u"OptionDefaults", u"SELECT * FROM vwExporting_OptionDefaults"},
    {u"OptionDetailSettings", u"SELECT * FROM vwExporting_OptionDetailSettings"},
    {u"Attachments", u"SELECT * FROM vwExporting_Attachments WHERE AttachmentType <> 2 AND AttachmentType <> 3"},
    {u"CompanyFeatures", u"SELECT * FROM vwExporting_CompanyFeatures"},
    {u"CompanySetup", u"SELECT * FROM vwExporting_CompanySetup"},
    {u"RequireDepositCriteria", u"SELECT * FROM vwExporting_RequireDepositCriteria"},
    {u"FieldMeasureCriteria", u"SELECT * FROM vwExporting_FieldMeasureCriteria"},
}};

// Feeds the export list to the engine and writes data.xml into the working folder.
// code tells the two callers' failure messages apart (100 initial sync, 110 reset).
bool ExportFullCompany(const QString& folder, SyncFileHeader& header, bool clearFirst, int code)
{
    const QString path = Paths().FixPath(folder, true) + QStringLiteral("data.xml");
    bool exported = false;
    if (ImportExportEngine* engine = CurrentEngine()) {
        if (clearFirst)
            engine->ClearExports();
        for (const ExportElement& item : kCompanyExport)
            engine->AddToExport(QString::fromUtf16(item.element), QString::fromUtf16(item.query));
        exported = engine->DoExport(path);
    }
    if (exported) {
        AddPayloadFile(path, header);
        return true;
    }
    const QString message = QStringLiteral("There was a problem exporting data during a sync. (%1)").arg(code);
    RecordCompanyError(message);
    return false;
}

}  // namespace

QStringList CompanyExportElements()
{
    QStringList names;
    for (const ExportElement& item : kCompanyExport) names << QString::fromUtf16(item.element);
    return names;
}

bool ExportCompanyData(const QString& folder, SyncFileHeader& header)
{
    // The pending list is not cleared first: the engine leaves it empty after every
    // DoExport, and the initial sync adds to whatever a caller put there before.
    return ExportFullCompany(folder, header, false, 100);
}

bool ExportCompanyDataForReset(const QString& folder, SyncFileHeader& header)
{
    return ExportFullCompany(folder, header, true, 110);
}

}  // namespace krna
