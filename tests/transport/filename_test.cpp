// Sync file names: what is built is read back as the same parts, and the names a reader
// must pass over are not taken for sync files.
#include <gtest/gtest.h>

#include "transport/SyncFileName.h"

using namespace krna;

namespace {

// Checks that building and parsing a sync file name are inverse to each other, and where the
// parser draws the line. A table of NameRow values drives the round trip: SyncFileName joins the
// parts of a row with "~", and ParseSyncFileName must give the same parts back, with or without a
// folder in front. Separate tests cover the cleaning of parts while building, names that give no
// result, and a stamp that contains a dot.
struct NameRow {
    const char* name;
    SyncFileNameParts parts;
    QString fileName;
};
// GoogleTest finds this overload through the argument's type and calls it when it prints a
// parameter, so a failing row shows its short name.
void PrintTo(const NameRow& row, std::ostream* os)
{
    *os << row.name;
}

class SyncFileNameRoundTrip : public ::testing::TestWithParam<NameRow> {};

TEST_P(SyncFileNameRoundTrip, BuiltNameReadsBackAsItsParts)
{
    const NameRow& row = GetParam();
    EXPECT_EQ(SyncFileName(row.parts), row.fileName);
    const std::optional<SyncFileNameParts> parsed = ParseSyncFileName(row.fileName);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->Recipient, row.parts.Recipient);
    EXPECT_EQ(parsed->Token, row.parts.Token);
    EXPECT_EQ(parsed->Stamp, row.parts.Stamp);
    // Extension carries its leading dot, or is empty as in the NoExtension row, so recipient,
    // token, stamp and extension add up to the full name.
    EXPECT_EQ(parsed->Extension, row.parts.Extension);
    // A path reads as its file name.
    EXPECT_EQ(ParseSyncFileName(QStringLiteral("/srv/shares/acme/SYNC/") + row.fileName), parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SyncFileNameRoundTrip,
    ::testing::Values(
        NameRow{"ToMain",
                {QStringLiteral("MAIN"), QStringLiteral("PC1ID"), QStringLiteral("20261217T143005"),
                 QStringLiteral(".zip")},
                QStringLiteral("MAIN~PC1ID~20261217T143005.zip")},
        NameRow{"ToWorkstation",
                {QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"), QStringLiteral("a1b2c3"),
                 QStringLiteral("20270101T000000"), QStringLiteral(".zip")},
                QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}~a1b2c3~20270101T000000.zip")},
        NameRow{
            "Heartbeat",
            {QStringLiteral("MAIN"), QStringLiteral("T"), QStringLiteral("20261217T235959"), QStringLiteral(".rhb")},
            QStringLiteral("MAIN~T~20261217T235959.rhb")},
        NameRow{"DotsInRecipient",
                {QStringLiteral("a.b"), QStringLiteral("T"), QStringLiteral("20261217T143005"), QStringLiteral(".zip")},
                QStringLiteral("a.b~T~20261217T143005.zip")},
        NameRow{"NoExtension",
                {QStringLiteral("MAIN"), QStringLiteral("T"), QStringLiteral("20261217T143005"), QString()},
                QStringLiteral("MAIN~T~20261217T143005")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SyncFileName, UnsafePartsAreCleanedBeforeTheyAreJoined)
{
    // "~" would add a part, "/" would name another folder.
    const QString name = SyncFileName(QStringLiteral("../../x~y"), QStringLiteral("a/b"), QStringLiteral("2026\x01T1"),
                                      QStringLiteral(".zip"));
    // Dots survive the cleaning while "/", "~" and the control character are dropped: "../../x~y"
    // loses two slashes and the tilde and becomes "....xy".
    EXPECT_EQ(name, QStringLiteral("....xy~ab~2026T1.zip"));
    const std::optional<SyncFileNameParts> parsed = ParseSyncFileName(name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->Recipient, QStringLiteral("....xy"));
    EXPECT_EQ(parsed->Token, QStringLiteral("ab"));
}

TEST(SyncFileName, NamesWithoutThreePartsAreNotSyncFiles)
{
    // Just the text after the last "/" is split, so "/a~b~c/data.zip" counts as "data.zip", which
    // is one part. The partial name splits at its six tildes into seven parts, although a complete
    // sync file name stands inside it.
    const struct {
        const char* name;
        QString fileName;
    } cases[] = {
        {"TwoParts", QStringLiteral("MAIN~20261217T143005.zip")},
        {"FourParts", QStringLiteral("MAIN~T~x~20261217T143005.zip")},
        {"NoSeparator", QStringLiteral("data.zip")},
        {"Empty", QString()},
        {"TildeInFolderOnly", QStringLiteral("/a~b~c/data.zip")},
        {"PartialOfAnotherComputer", QStringLiteral(".~tok~sender~i~MAIN~T~20261217T143005.zip.partial")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseSyncFileName(c.fileName).has_value());
    }
}

TEST(SyncFileName, TheLastDotEndsTheStamp)
{
    // Three parts are still found here, so the name is accepted. Code that wants one kind of file
    // has to compare Extension, which is ".bak" and not ".zip".
    const std::optional<SyncFileNameParts> parsed = ParseSyncFileName(QStringLiteral("MAIN~T~20261217T143005.zip.bak"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->Stamp, QStringLiteral("20261217T143005.zip"));
    EXPECT_EQ(parsed->Extension, QStringLiteral(".bak"));
}

}  // namespace
