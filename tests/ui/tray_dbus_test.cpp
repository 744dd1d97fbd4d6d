// The tray icon as a desktop's panel meets it: a private D-Bus session bus, a virtual X
// display, and a stand-in StatusNotifierItem host (sni_host) that owns
// org.kde.StatusNotifierWatcher. The agent window's tray registers its item with the
// host; the test then reads the item's tooltip and icon over the bus, sees the desktop
// notification of a problem reach the notification server (org.freedesktop.Notifications,
// also the host's) once, and calls the item's "Activate" (a left click in the panel),
// which must show the window.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <QApplication>
#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <memory>

#include "platform/AgentState.h"
#include "shared/Clock.h"
#include "support/TestComputer.h"
#include "ui/frmMain.h"

namespace krna {
namespace {

// One pixmap of an item's icon: ARGB32 in network byte order, as the protocol sends it.
struct ItemPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
    QColor At(int x, int y) const
    {
        const qsizetype i = (qsizetype(y) * width + x) * 4;
        if (i + 3 >= argb.size())
            return {};
        auto byte = [&](qsizetype k) { return int(quint8(argb.at(i + k))); };
        return QColor(byte(1), byte(2), byte(3), byte(0));
    }
};

QVector<ItemPixmap> ReadPixmaps(const QDBusArgument& arg)
{
    QVector<ItemPixmap> pixmaps;
    arg.beginArray();
    while (!arg.atEnd()) {
        ItemPixmap pixmap;
        arg.beginStructure();
        arg >> pixmap.width >> pixmap.height >> pixmap.argb;
        arg.endStructure();
        pixmaps << pixmap;
    }
    arg.endArray();
    return pixmaps;
}

class TrayOnABus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (daemon.isEmpty() || xvfb.isEmpty()) {
            s_missing = QStringLiteral("dbus-daemon or Xvfb is not installed (scripts/install-deps.sh installs them)");
            return;
        }
        s_bus = Helper();
        s_bus->start(daemon,
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        s_address = FirstLine(s_bus);
        s_display = Helper();
        s_display->start(
            xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QString display = FirstLine(s_display);
        if (s_address.isEmpty() || display.isEmpty()) {
            s_missing = QStringLiteral("the private session bus or the virtual display did not start");
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8());
        qputenv("DISPLAY", (QStringLiteral(":") + display).toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The generic desktop: no desktop's own theme stands between Qt and the bus.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("QT_QPA_PLATFORMTHEME");
        s_host = Helper();
        s_host->start(QStringLiteral(KRNA_SNI_HOST));
        if (FirstLine(s_host) != QStringLiteral("READY")) {
            s_missing =
                QStringLiteral("the stand-in host did not start: ") + QString::fromUtf8(s_host->readAllStandardError());
            return;
        }
        static int argc = 1;
        static char name[] = "agent_tray_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        for (QProcess* process : {s_host, s_display, s_bus}) {
            if (!process)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        s_host = s_display = s_bus = nullptr;
    }
    void SetUp() override
    {
        if (!s_missing.isEmpty())
            GTEST_SKIP() << s_missing.toStdString();
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        Agent().CompaniesFolder = computer.Dir();
    }
    void TearDown() override { ResetAgentStateForTesting(); }

    // A helper process that ends with the test, even when the test is killed.
    static QProcess* Helper()
    {
        auto* process = new QProcess;
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        return process;
    }
    static QString FirstLine(QProcess* process)
    {
        if (!process->waitForStarted(10000))
            return {};
        QElapsedTimer timer;
        timer.start();
        while (!process->canReadLine() && timer.elapsed() < 15000) process->waitForReadyRead(200);
        return QString::fromUtf8(process->readLine()).trimmed();
    }
    // Lets the event loop run until done() or timeoutMs.
    template <typename Done>
    static bool Until(Done done, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
        return done();
    }
    // The next line of the host that starts with what ("ITEM ", "NOTIFY "), without it;
    // empty when none comes within timeoutMs. Lines of other kinds are kept for later.
    static QString HostLine(const QString& what, int timeoutMs = 10000)
    {
        QString found;
        Until(
            [&] {
                while (s_host->canReadLine()) s_lines << QString::fromUtf8(s_host->readLine()).trimmed();
                for (qsizetype i = 0; i < s_lines.size(); ++i) {
                    if (!s_lines[i].startsWith(what))
                        continue;
                    found = s_lines.takeAt(i).mid(what.size());
                    return true;
                }
                s_host->waitForReadyRead(10);
                return false;
            },
            timeoutMs);
        return found;
    }
    // The next item the host has heard of.
    static QString RegisteredItem() { return HostLine(QStringLiteral("ITEM ")); }
    // A call to the item from the panel's side (its own connection); the reply, or an
    // invalid message after the timeout.
    static QDBusMessage CallItem(const QString& service, const QString& interface, const QString& method,
                                 const QVariantList& arguments)
    {
        QDBusConnection panel = QDBusConnection::connectToBus(s_address, QStringLiteral("panel"));
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"), interface, method);
        call.setArguments(arguments);
        // Asynchronous: the item lives on this thread and answers from its event loop.
        QDBusPendingCall pending = panel.asyncCall(call, 10000);
        Until([&] { return pending.isFinished(); });
        return pending.isFinished() ? pending.reply() : QDBusMessage();
    }
    static QDBusArgument ItemProperty(const QString& service, const QString& property)
    {
        const QDBusMessage reply =
            CallItem(service, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                     {QStringLiteral("org.kde.StatusNotifierItem"), property});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << property.toStdString() << ": " << reply.errorMessage().toStdString();
        if (reply.arguments().isEmpty())
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    }
    // The colour in the middle of the left edge of the disc of the item's 22-pixel icon.
    static QColor DiscColour(const QString& service)
    {
        const QVector<ItemPixmap> pixmaps = ReadPixmaps(ItemProperty(service, QStringLiteral("IconPixmap")));
        for (const ItemPixmap& pixmap : pixmaps)
            if (pixmap.width == 22)
                return pixmap.At(3, 11);
        ADD_FAILURE() << "no 22-pixel icon among " << pixmaps.size();
        return {};
    }

    test::TestComputer computer;
    static inline QString s_missing;
    static inline QString s_address;
    static inline QProcess* s_bus = nullptr;
    static inline QProcess* s_display = nullptr;
    static inline QProcess* s_host = nullptr;
    static inline QStringList s_lines;
};

TEST_F(TrayOnABus, ThePanelSeesTheItemReadsItAndALeftClickShowsTheWindow)
{
    frmMain window([](StatusTarget*) {});
    window.Load();
    ASSERT_TRUE(window.TrayAvailable()) << "Qt found no StatusNotifierItem host on the bus";
    const QString item = RegisteredItem();
    ASSERT_FALSE(item.isEmpty()) << "the tray registered no item with the host";

    // The tooltip: the idle caption.
    const QDBusArgument toolTip = ItemProperty(item, QStringLiteral("ToolTip"));
    QString iconName, title, text;
    toolTip.beginStructure();
    toolTip >> iconName;
    ReadPixmaps(toolTip);
    toolTip >> title >> text;
    toolTip.endStructure();
    EXPECT_EQ(title + text, QStringLiteral("KRNA 5.0 Roaming Workstation Sync"));

    // The icon is the idle one (blue); a problem that needs a person turns it amber.
    const QColor idle = frmMain::StateIcon(TrayState::Idle).pixmap(22).toImage().pixelColor(3, 11);
    const QColor attention = frmMain::StateIcon(TrayState::Attention).pixmap(22).toImage().pixelColor(3, 11);
    ASSERT_NE(idle, attention);
    EXPECT_EQ(DiscColour(item).rgb(), idle.rgb());
    Agent().CompaniesFolder.clear();
    window.Scheduler().RefreshStatus();
    EXPECT_EQ(DiscColour(item).rgb(), attention.rgb());

    // The desktop's notification server is told, once: a second refresh of the same
    // problem tells nothing new.
    const QString notification = HostLine(QStringLiteral("NOTIFY "));
    EXPECT_TRUE(notification.startsWith(
        QStringLiteral("Sync needs attention\tNo companies folder has been specified, so nothing is synced.")))
        << notification.toStdString();
    window.Scheduler().RefreshStatus();
    EXPECT_EQ(HostLine(QStringLiteral("NOTIFY "), 500), QString()) << "told again";

    // A left click in the panel: "Activate" shows the hidden window.
    window.hide();
    ASSERT_FALSE(window.isVisible());
    const QDBusMessage reply =
        CallItem(item, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {0, 0});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(Until([&] { return window.isVisible(); })) << "Activate did not show the window";
}

}  // namespace
}  // namespace krna
