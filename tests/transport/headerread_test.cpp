// A received file's header is read from its extracted id.dat in one reading: a read of
// that copy that fails (the disk, the moment) makes the header "not read this time",
// never a header without its sender or Sequence that the folder cache then keeps for
// the file's life. Real archives in a real folder; the failing file system refuses the
// reads of the working folder the header is extracted to.
#include <cerrno>
#include <cstring>

#include "TransportTestSupport.h"
#include "shared/FileSystem.h"
#include "transport/Discovery.h"
#include "transport/SyncFileHeader.h"
#include "transport/ZipComponent.h"

namespace krna::test {
namespace {

RealFileSystem& RealFs()
{
    static RealFileSystem real;
    return real;
}

const QString kSender = QStringLiteral("{C0FFEE00-0000-0000-0000-000000000002}");

class HeaderRead : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        OpenDefaultCompany();
    }

    SyncFileEntry Read(const QString& path, ZipFault* fault)
    {
        SyncFileEntry entry;
        entry.Path = path;
        *fault = ReadSyncFileHeader(entry);
        return entry;
    }
};

TEST_F(HeaderRead, AReadOfTheExtractedHeaderThatFailsIsTriedAgainAndNeverRemembered)
{
    const QByteArray header = "[GENERAL]\r\nSequence=7\r\nFrom=" + kSender.toUtf8() + "\r\nGeneration=2\r\n";
    for (const int error : {ENOENT, EIO}) {
        SCOPED_TRACE(std::strerror(error));
        const QString path = SyncFolder() + QStringLiteral("/R~t~%1.zip").arg(error);
        ASSERT_TRUE(MakeZip(path, {{QStringLiteral("id.dat"), header}, {QStringLiteral("data.xml"), "<x/>"}}));
        {
            FailingFileSystem files(RealFs());
            files.FailPath(TempFolder(), error, FileOp::Read);
            ScopedFileSystem use(files);
            ZipFault fault = ZipFault::None;
            const SyncFileEntry entry = Read(path, &fault);
            EXPECT_GT(files.Refused(), 0);
            EXPECT_EQ(fault, ZipFault::Transient)
                << "From '" << entry.From.toStdString() << "', Sequence " << entry.Sequence;
            EXPECT_FALSE(entry.HeaderRead);
        }
        // The disk reads again: the whole header, not one remembered from the failed read.
        ZipFault fault = ZipFault::Transient;
        const SyncFileEntry entry = Read(path, &fault);
        EXPECT_EQ(fault, ZipFault::None);
        EXPECT_TRUE(entry.HeaderRead);
        EXPECT_EQ(entry.From.toStdString(), kSender.toStdString());
        EXPECT_EQ(entry.Sequence, 7);
        EXPECT_EQ(entry.Generation, 2);
        EXPECT_TRUE(Entries(TempFolder()).isEmpty()) << Entries(TempFolder()).join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
}  // namespace krna::test
