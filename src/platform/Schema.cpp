// The company database schema: one table of definitions, from which the DDL of both
// engines is generated (SchemaDdl.cpp). docs/formats/company-database.md describes it.
#include "platform/Schema.h"

#include <QHash>

namespace krna {

namespace {

enum TableFlags : unsigned {
    kLocal = 0,       // not journalled, no export view, never travels
    kShared = 1,      // journalled, vwExporting_ view, travels with change files
    kFullExport = 2,  // one of the elements of the full company export
};

struct TableSpec {
    const char* name;
    // Columns as "Name:type" separated by blanks; type i(nteger) r(eal) t(ext)
    // d(ate-time) b(lob). Shared tables get ID and UniqueID in front automatically;
    // local tables list their own columns, ID included where they have one.
    const char* columns;
    unsigned flags;
};

// Creation order. Reference columns (*UniqueID) hold the UniqueID of the referenced
// row; there are no foreign keys, because a change file may bring a child before its
// parent and a full export arrives table by table.
constexpr TableSpec kTables[] = {
    // --- sync state and local bookkeeping ----------------------------------------------
    {"Company",
     "ID:i UniqueID:t Name:t CompanyType:i MainUniqueID:t SyncState:i LastAuditID:i "
     "NextSequenceToMain:i NextSequenceFromMain:i ReferenceCode:i SyncGeneration:i",
     kLocal},
    {"RoamingWorkstations",
     "Name:t SyncState:i LastAuditID:i NextSequenceToRoaming:i NextSequenceFromRoaming:i "
     "LastReceivedFrom:d LastSentTo:d LastKnownAppVersion:t ReferenceCode:i SyncGeneration:i",
     kShared},
    // OriginUniqueID: the roaming workstation an imported change came from (NULL for the
    // copy's own edits), see Database::SetJournalOrigin. ChangedFields: the columns an
    // update changed (docs/conflicts.md).
    {"AuditLog",
     "ID:i AddedOn:d AuditUniqueID:t TableName:t RecordID:i AuditType:i AuditData:t OriginUniqueID:t "
     "ChangedFields:t",
     kLocal},
    {"Events", "ID:i AddedOn:d Kind:i Message:t", kLocal},
    // Receiving side: content failures counted per sync file (a file is set aside only
    // after several passes), and what the last pass found in the sync folder per sender.
    {"SyncFileAttempts", "ID:i FileName:t Attempts:i LastTried:d LastError:t", kLocal},
    {"SyncSenders",
     "ID:i Sender:t SenderName:t WaitingFor:i Waiting:i Stale:i Unreadable:i WaitingFiles:t FirstWaiting:t "
     "StallRecorded:i CheckedOn:t",
     kLocal},
    // Main side: per roaming workstation (Sender, its UniqueID) and exchange generation,
    // the last of the workstation's journal entries whose changes are applied here
    // (AppliedMarks.h in the sync library).
    {"SyncApplied", "ID:i Sender:t Generation:i AuditTo:i", kLocal},
    // Both sides: the sync file each taken Sequence of a sender came in (AppliedFiles.h in
    // the sync library).
    {"SyncAppliedFiles", "ID:i Sender:t Generation:i Sequence:i FileName:t Digest:t AppliedOn:d", kLocal},
    // Edits that lost when two copies changed one field, or one deleted a row the other
    // edited (docs/conflicts.md): the field, both values, both computers and times, and
    // for a row that was deleted the row as it stood (RowData, JSON). RestoredOn is set
    // once a person restored the losing side, ClearedOn once a person cleared it.
    {"SyncConflicts",
     "ID:i AddedOn:d Kind:i TableName:t RowUniqueID:t FieldName:t KeptValue:t LostValue:t KeptBy:t LostBy:t "
     "KeptOn:d LostOn:d RowData:t RestoredOn:d ClearedOn:d",
     kLocal},
    {"CompanyOptions", "ID:i Section:t Name:t Value:t", kLocal},
    {"JournalControl", "Suppressed:i Origin:t", kLocal},
    {"cacheProductStyles", "ID:i ProductUniqueID:t StyleName:t CachedOn:d", kLocal},
    // Rows of sync files that this database refused (a value of the wrong type, a broken
    // constraint), each kept whole as a one-row data.xml document (RowData) so that it can
    // be applied again once fixed; the rest of their file was applied. RetriedOn is set
    // when a row was applied later.
    {"RejectedRows",
     "ID:i AddedOn:d SyncFile:t SenderUniqueID:t SenderName:t TableName:t RowUniqueID:t Deletion:i "
     "Reason:t RowData:t RetriedOn:d",
     kLocal},

    // --- the full export, in export order ------------------------------------------------
    {"ProductTypes", "Name:t Description:t Category:t IsFabric:i SortOrder:i Inactive:i", kShared | kFullExport},
    {"Manufacturers", "Name:t Code:t Website:t Phone:t Notes:t Inactive:i", kShared | kFullExport},
    {"PhoneLabels", "Name:t SortOrder:i", kShared | kFullExport},
    {"EmailLabels", "Name:t SortOrder:i", kShared | kFullExport},
    {"SecurityRoles", "Name:t Description:t IsAdministrator:i", kShared | kFullExport},
    {"SecurityRoleAccess", "SecurityRoleUniqueID:t Feature:t AccessLevel:i", kShared | kFullExport},
    {"DeliveryRanges", "Name:t MinimumMiles:r MaximumMiles:r Charge:r", kShared | kFullExport},
    {"DiscountGroups", "Name:t Description:t DiscountPercent:r", kShared | kFullExport},
    {"EmailTemplates", "Name:t Subject:t Body:t TemplateKind:i", kShared | kFullExport},
    {"AdditionalCharges", "Name:t Amount:r IsPercent:i Taxable:i", kShared | kFullExport},
    {"Groups", "Name:t Description:t", kShared | kFullExport},
    {"OrderStatusCodes", "Code:t Description:t IsClosed:i SortOrder:i", kShared | kFullExport},
    {"CustomerTypes", "Name:t Description:t", kShared | kFullExport},
    {"OrderTypes", "Name:t Prefix:t RequiresMeasure:i", kShared | kFullExport},
    {"PaymentMethods", "Name:t IsCard:i Inactive:i", kShared | kFullExport},
    {"Terms", "Name:t DueDays:i DiscountDays:i DiscountPercent:r", kShared | kFullExport},
    {"ShippingMethods", "Name:t Carrier:t Charge:r", kShared | kFullExport},
    {"SetupOptions", "Section:t Name:t Value:t", kShared | kFullExport},
    {"SalesTaxCodes", "Code:t Description:t Rate:r Authority:t", kShared | kFullExport},
    {"SalesTaxGroups", "Name:t Description:t", kShared | kFullExport},
    {"SalesTaxGroupCodes", "SalesTaxGroupUniqueID:t SalesTaxCodeUniqueID:t", kShared | kFullExport},
    {"ReferralMethods", "Name:t Inactive:i", kShared | kFullExport},
    {"Reports", "Name:t Category:t Definition:t IsCustom:i", kShared | kFullExport},
    {"JobTypes", "Name:t Description:t DefaultMinutes:i", kShared | kFullExport},
    {"Locations", "Name:t Address1:t City:t State:t PostalCode:t Phone:t", kShared | kFullExport},
    {"MeasurementRooms", "Name:t SortOrder:i", kShared | kFullExport},
    {"MeasurementItems", "Name:t TreatmentKind:t SortOrder:i", kShared | kFullExport},
    {"MeasurementMounts", "Name:t Abbreviation:t", kShared | kFullExport},
    {"PurchaseOrderStatusCodes", "Code:t Description:t IsClosed:i", kShared | kFullExport},
    {"PurchaseOrderItemStatusCodes", "Code:t Description:t IsReceived:i", kShared | kFullExport},
    {"Employees",
     "EmployeeNumber:t FirstName:t LastName:t Title:t Email:t Phone:t HireDate:d "
     "LocationUniqueID:t Inactive:i",
     kShared | kFullExport},
    {"EmployeeAddresses",
     "EmployeeUniqueID:t AddressType:t Address1:t Address2:t City:t State:t PostalCode:t "
     "Country:t",
     kShared | kFullExport},
    {"EmployeeActivity", "EmployeeUniqueID:t ActivityDate:d ActivityType:t Subject:t Notes:t", kShared | kFullExport},
    {"EmployeeSecurityRoles", "EmployeeUniqueID:t SecurityRoleUniqueID:t", kShared | kFullExport},
    {"Customers",
     "CustomerNumber:t FirstName:t LastName:t CompanyName:t CustomerTypeUniqueID:t "
     "ReferralMethodUniqueID:t SalesTaxGroupUniqueID:t Phone1:t Phone1LabelUniqueID:t Phone2:t "
     "Phone2LabelUniqueID:t Email:t EmailLabelUniqueID:t Balance:r CreditLimit:r DateAdded:d "
     "Notes:t Inactive:i",
     kShared | kFullExport},
    {"GroupedCustomers", "GroupUniqueID:t CustomerUniqueID:t", kShared | kFullExport},
    {"CustomerActivity", "CustomerUniqueID:t EmployeeUniqueID:t ActivityDate:d ActivityType:t Subject:t Notes:t",
     kShared | kFullExport},
    {"CustomerAddresses",
     "CustomerUniqueID:t AddressType:t Address1:t Address2:t City:t State:t PostalCode:t "
     "Country:t IsPrimary:i",
     kShared | kFullExport},
    {"Vendors",
     "VendorNumber:t Name:t ContactName:t Phone:t Email:t Address1:t City:t State:t "
     "PostalCode:t TermsUniqueID:t AccountNumber:t Inactive:i",
     kShared | kFullExport},
    {"VendorActivity", "VendorUniqueID:t EmployeeUniqueID:t ActivityDate:d ActivityType:t Subject:t Notes:t",
     kShared | kFullExport},
    {"Products",
     "SKU:t Name:t Description:t ProductTypeUniqueID:t ManufacturerUniqueID:t Color:t Pattern:t "
     "RollWidth:r UnitOfMeasure:t Cost:r Price:r Taxable:i Inactive:i",
     kShared | kFullExport},
    {"ProductVendors", "ProductUniqueID:t VendorUniqueID:t VendorSKU:t Cost:r LeadTimeDays:i IsPreferred:i",
     kShared | kFullExport},
    {"ProductActivity", "ProductUniqueID:t EmployeeUniqueID:t ActivityDate:d ActivityType:t Notes:t",
     kShared | kFullExport},
    {"ProductTags", "ProductUniqueID:t Tag:t", kShared | kFullExport},
    {"Discounts",
     "Name:t DiscountGroupUniqueID:t ProductTypeUniqueID:t DiscountPercent:r StartDate:d "
     "EndDate:d",
     kShared | kFullExport},
    {"OptionCallouts", "ProductTypeUniqueID:t OptionName:t Callout:t SortOrder:i", kShared | kFullExport},
    {"OptionDefaults", "ProductTypeUniqueID:t OptionName:t DefaultValue:t", kShared | kFullExport},
    {"OptionDetailSettings", "ProductTypeUniqueID:t OptionName:t Setting:t Value:t", kShared | kFullExport},
    {"Attachments",
     "ParentTable:t ParentUniqueID:t AttachmentType:i FileName:t ContentType:t Content:b "
     "AddedOn:d Description:t",
     kShared | kFullExport},
    {"CompanyFeatures", "Feature:t Enabled:i", kShared | kFullExport},
    {"CompanySetup", "Setting:t Value:t", kShared | kFullExport},
    {"RequireDepositCriteria", "OrderTypeUniqueID:t MinimumTotal:r DepositPercent:r", kShared | kFullExport},
    {"FieldMeasureCriteria", "OrderTypeUniqueID:t ProductTypeUniqueID:t RequiresFieldMeasure:i", kShared | kFullExport},

    // --- shared, carried by change files only ------------------------------------------------
    {"Orders",
     "OrderNumber:i ReferenceNumber:i State:i SyncState:i CustomerUniqueID:t OrderTypeUniqueID:t "
     "OrderStatusCodeUniqueID:t EmployeeUniqueID:t LocationUniqueID:t OrderDate:d DueDate:d "
     "SubTotal:r Tax:r Total:r Deposit:r Notes:t",
     kShared},
    {"OrderItems",
     "OrderUniqueID:t ProductUniqueID:t MeasurementUniqueID:t LineNumber:i Description:t "
     "Quantity:r Width:r Height:r Price:r Amount:r",
     kShared},
    {"PurchaseOrders",
     "PONumber:i ReferenceNumber:i State:i SyncState:i VendorUniqueID:t OrderUniqueID:t "
     "PurchaseOrderStatusCodeUniqueID:t PODate:d ExpectedDate:d Total:r Notes:t",
     kShared},
    {"PurchaseOrderItems",
     "PurchaseOrderUniqueID:t ProductUniqueID:t OrderItemUniqueID:t "
     "PurchaseOrderItemStatusCodeUniqueID:t Quantity:r Cost:r",
     kShared},
    {"Measurements",
     "CustomerUniqueID:t MeasurementRoomUniqueID:t MeasurementItemUniqueID:t "
     "MeasurementMountUniqueID:t EmployeeUniqueID:t MeasuredOn:d Width:r Height:r Notes:t",
     kShared},
    {"OrderNumberSync", "State:i OrderUniqueID:t ReferenceNumber:i OrderNumber:i", kShared},
    {"PurchaseOrderNumberSync", "State:i PurchaseOrderUniqueID:t ReferenceNumber:i PONumber:i", kShared},
};

ColumnType TypeOf(QChar code)
{
    switch (code.unicode()) {
        case 'i':
            return ColumnType::Integer;
        case 'r':
            return ColumnType::Real;
        case 'd':
            return ColumnType::DateTime;
        case 'b':
            return ColumnType::Blob;
        default:
            return ColumnType::Text;
    }
}

QVector<TableDef> BuildTables()
{
    QVector<TableDef> tables;
    for (const TableSpec& spec : kTables) {
        TableDef def;
        def.name = QString::fromLatin1(spec.name);
        def.shared = (spec.flags & kShared) != 0;
        def.inFullExport = (spec.flags & kFullExport) != 0;
        if (def.shared) {
            def.columns.append({QStringLiteral("ID"), ColumnType::Integer});
            def.columns.append({QStringLiteral("UniqueID"), ColumnType::Text});
        }
        const QStringList parts = QString::fromLatin1(spec.columns).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            const qsizetype colon = part.indexOf(QLatin1Char(':'));
            def.columns.append({part.left(colon), TypeOf(part.at(colon + 1))});
        }
        tables.append(def);
    }
    return tables;
}

}  // namespace

QString SchemaVersion()
{
    return QStringLiteral("5.0.12");
}

const QVector<TableDef>& CompanyTables()
{
    static const QVector<TableDef> tables = BuildTables();
    return tables;
}

const TableDef* FindTable(const QString& name)
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> map;
        const QVector<TableDef>& tables = CompanyTables();
        for (int i = 0; i < tables.size(); ++i) map.insert(tables[i].name.toLower(), i);
        return map;
    }();
    const auto it = index.constFind(name.toLower());
    return it == index.constEnd() ? nullptr : &CompanyTables()[*it];
}

QStringList FullExportTables()
{
    QStringList names;
    for (const TableDef& def : CompanyTables())
        if (def.inFullExport)
            names.append(def.name);
    return names;
}

QString CanonicalIdentifier(const QString& name)
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> map;
        for (const TableDef& def : CompanyTables()) {
            map.insert(def.name.toLower(), def.name);
            map.insert(QStringLiteral("vwexporting_") + def.name.toLower(), QStringLiteral("vwExporting_") + def.name);
            for (const ColumnDef& column : def.columns) map.insert(column.name.toLower(), column.name);
        }
        // Aliases of the agent's own statements.
        for (const char* alias : {"MaxID", "MyCount", "DeletedOn"})
            map.insert(QString::fromLatin1(alias).toLower(), QString::fromLatin1(alias));
        return map;
    }();
    return names.value(name.toLower(), name);
}

}  // namespace krna
