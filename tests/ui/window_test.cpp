// The agent window on Qt's offscreen platform: every control and its text, the tabs
// rendered to PNG, the handlers, closing during a run, and the task dialog.
//
// With KRNA_SCREENSHOT_DIR set, the three tabs are also saved there as status.png,
// settings.png and advanced.png (scripts/screenshots.sh).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "agent/AgentTestSupport.h"
#include "platform/AgentState.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/Progress.h"
#include "shared/SettingsStore.h"
#include "shared/Status.h"
#include "support/TestCompany.h"
#include "support/TestComputer.h"
#include "ui/frmMain.h"
#include "ui/frmTaskDialog.h"

namespace krna {
namespace {

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!qApp) {
            static int argc = 1;
            static char name[] = "agent_ui_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        now = QDateTime(QDate(2026, 12, 17), QTime(14, 30, 0));
        Clock::SetFixedForTesting(now);
        // The fixed clock is days from the file times the machine gives the SYNC folder:
        // the clock check (tests/agent/clock_test.cpp) would tell that on every pass.
        WriteAgentNumber(QStringLiteral("ClockSkewMinutes"), 0);
        Agent().ProfileName = QStringLiteral("Office");
        Agent().CompaniesFolder = QStringLiteral("/home/jo/Drapewise/Companies");
    }
    void TearDown() override
    {
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
    }

    template <typename T>
    static T* Control(QWidget& window, const char* name)
    {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QString Text(QWidget& window, const char* name)
    {
        if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(name)))
            return label->text();
        if (auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name)))
            return button->text();
        ADD_FAILURE() << "no control " << name;
        return {};
    }
    static QStringList LabelTexts(QWidget& window)
    {
        QStringList texts;
        for (QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
        return texts;
    }
    // Renders one tab and checks the picture; saved into the screenshot folder when set.
    static void Render(frmMain& window, int tab, const QString& fileName, const QString& fallbackDir)
    {
        window.Tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        const QPixmap picture = window.grab();
        ASSERT_FALSE(picture.isNull());
        const QString dir = qEnvironmentVariableIsEmpty("KRNA_SCREENSHOT_DIR")
                                ? fallbackDir
                                : qEnvironmentVariable("KRNA_SCREENSHOT_DIR");
        QDir().mkpath(dir);
        const QString path = dir + u'/' + fileName;
        ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
        QImage back(path);
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.size(), picture.size());
        // Not a blank picture: the tab's texts were drawn in more than one colour.
        const QImage image = picture.toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 4);
    }

    test::TestComputer computer;
    QDateTime now;
};

TEST_F(Window, EveryControlWithItsTextAndTheTabsRendered)
{
    // A roaming workstation some runs in: a sync folder with files, a known schedule.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/Drapewise-XXXXXX"));
    const QString sync = work.path() + QStringLiteral("/SYNC");
    QDir().mkpath(sync);
    const QString mainId = QStringLiteral("{11111111-AAAA-4AAA-8AAA-111111111111}");
    const QString localId = QStringLiteral("{22222222-BBBB-4BBB-8BBB-222222222222}");
    for (const QString& name : {mainId + QStringLiteral("~A1B2C3~20261217T142500.zip"),
                                localId + QStringLiteral("~D4E5F6~20261217T142800.zip"),
                                localId + QStringLiteral("~D4E5F6~20261217T142801.rhb")}) {
        QFile file(sync + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    frmMain window([](StatusTarget*) {});
    window.Load();
    EXPECT_FALSE(window.TrayAvailable());  // offscreen: no notification area
    EXPECT_TRUE(window.isVisible());       // so the window is shown at load
    EXPECT_TRUE(computer.LogText().contains(QStringLiteral("The notification area is not available")));
    EXPECT_TRUE(window.tmr_Sync.isActive());
    EXPECT_EQ(window.tmr_Sync.interval(), 60000);
    EXPECT_TRUE(window.tmr_Exit.isActive());
    EXPECT_EQ(window.tmr_Exit.interval(), 5000);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("KRNA Roaming Workstation Sync"));
    const QStringList labels = LabelTexts(window);
    for (const QString& caption :
         {QStringLiteral("Roaming Workstation Sync Agent"), QStringLiteral("Vellacor Drapewise"),
          QStringLiteral("Current activity:"), QStringLiteral("File count:"), QStringLiteral("Next sync:"),
          QStringLiteral("Last sync:"), QStringLiteral("Agent status:"), QStringLiteral("Profile:"),
          QStringLiteral("Companies:"), QStringLiteral("Sync folder:"), QStringLiteral("Sync frequency:")})
        EXPECT_TRUE(labels.contains(caption)) << caption.toStdString();
    ASSERT_EQ(window.Tabs()->count(), 3);
    EXPECT_EQ(window.Tabs()->tabText(0), QStringLiteral("Status"));
    EXPECT_EQ(window.Tabs()->tabText(1), QStringLiteral("Settings"));
    EXPECT_EQ(window.Tabs()->tabText(2), QStringLiteral("Advanced"));

    // As loaded, before the first run.
    EXPECT_EQ(Text(window, "lblVersion"), QStringLiteral("Version 5.0.169"));
    EXPECT_EQ(Text(window, "cmdSyncNow"), QStringLiteral("Sync Now"));
    EXPECT_EQ(Text(window, "lblActivity"), QString());
    EXPECT_EQ(Text(window, "lblFileCount"), QStringLiteral("Checking..."));
    EXPECT_EQ(Control<QLabel>(window, "lblFileCount")->toolTip(),
              QStringLiteral("Total number of files / Files for Main / Files for Local Roaming"));
    EXPECT_EQ(Text(window, "lblNextSync"), GeneralDateText(now.addSecs(60)));
    EXPECT_EQ(Text(window, "lblLastSync"), QStringLiteral("N/A"));
    EXPECT_EQ(Text(window, "lblHeartbeat"), QStringLiteral("Pending"));
    EXPECT_EQ(Text(window, "lblProfile"), QStringLiteral("Office"));
    EXPECT_EQ(Text(window, "lblCompany"), QStringLiteral("/home/jo/Drapewise/Companies"));
    EXPECT_EQ(Text(window, "lblSyncFolder"), QStringLiteral("Checking..."));
    EXPECT_EQ(Text(window, "cmdOpenSyncFolder"), QStringLiteral("Open Sync Folder"));
    EXPECT_FALSE(Control<QPushButton>(window, "cmdOpenSyncFolder")->isEnabled());
    EXPECT_EQ(Text(window, "lblFrequency"), QStringLiteral("Every 5 minutes"));
    QSlider* slider = Control<QSlider>(window, "sldFrequency");
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 60);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(Text(window, "cmdLogFolder"), QStringLiteral("Open Logs Folder"));
    EXPECT_EQ(Text(window, "cmdClose"), QStringLiteral("Close"));
    const std::tuple<const char*, QString, bool> boxes[] = {
        {"chkDebug", QStringLiteral("Enable debug log"), false},
        {"chkKeep", QStringLiteral("Keep backups of sync data"), false},
        {"chkEnableHeartbeat", QStringLiteral("Enable heartbeat"), true},
        {"chkBackupOrders", QStringLiteral("Keep backups of order data"), true},
        {"chkManageDeleted", QStringLiteral("Manage deleting sync files"), true},
    };
    for (const auto& [name, caption, ticked] : boxes) {
        QCheckBox* box = Control<QCheckBox>(window, name);
        EXPECT_EQ(box->text(), caption);
        EXPECT_EQ(box->isChecked(), ticked) << name;
        EXPECT_TRUE(box->isEnabled()) << name;
    }

    // After a run: the sync folder known, the schedule and the heartbeat written.
    Agent().SyncFolder = sync;
    Agent().MainUniqueID = mainId;
    Agent().LocalUniqueID = localId;
    WriteAgentText(QStringLiteral("LastSync"), GeneralDateText(now.addSecs(-120)));
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now.addSecs(180)));
    WriteAgentNumber(QStringLiteral("SyncHeartbeat"), 1);
    window.tmr_Sync_Timer();
    window.tmr_Exit_Timer();
    EXPECT_EQ(Text(window, "lblActivity"), QStringLiteral("Idle"));
    EXPECT_EQ(Text(window, "lblFileCount"), QStringLiteral("3/1/2"));
    EXPECT_EQ(Text(window, "lblLastSync"), GeneralDateText(now.addSecs(-120)));
    EXPECT_EQ(Text(window, "lblNextSync"), GeneralDateText(now.addSecs(180)));
    EXPECT_EQ(Text(window, "lblHeartbeat"), QStringLiteral("OK"));
    EXPECT_EQ(Text(window, "lblSyncFolder"), QDir::toNativeSeparators(sync));  // as the person writes it
    EXPECT_TRUE(Control<QPushButton>(window, "cmdOpenSyncFolder")->isEnabled());

    Render(window, 0, QStringLiteral("status.png"), computer.Dir() + QStringLiteral("/png"));
    Render(window, 1, QStringLiteral("settings.png"), computer.Dir() + QStringLiteral("/png"));
    Render(window, 2, QStringLiteral("advanced.png"), computer.Dir() + QStringLiteral("/png"));
}

TEST_F(Window, ControlsWriteTheirSettings)
{
    frmMain window([](StatusTarget*) {});
    window.Load();
    Control<QCheckBox>(window, "chkKeep")->click();
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("KeepSyncFiles"), -1), 1);
    Control<QCheckBox>(window, "chkManageDeleted")->click();
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("ManageDeleting"), -1), 0);
    Control<QCheckBox>(window, "chkDebug")->click();
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("DebugSyncAgent"), -1), 1);
    EXPECT_EQ(ReadAgentText(QStringLiteral("DebugSyncAgentStartDate")), GeneralDateText(now));
    Control<QCheckBox>(window, "chkEnableHeartbeat")->click();
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("EnableHeartbeat"), -1), 0);
    window.tmr_Sync_Timer();  // the refresh shows the heartbeat switched off
    EXPECT_EQ(Text(window, "lblHeartbeat"), QStringLiteral("N/A"));

    Control<QSlider>(window, "sldFrequency")->setValue(20);
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncFrequency"), -1), 20);
    EXPECT_EQ(Text(window, "lblFrequency"), QStringLiteral("Every 20 minutes"));

    Clock::SetFixedForTesting(now.addSecs(7));
    Control<QPushButton>(window, "cmdSyncNow")->click();
    EXPECT_EQ(ReadAgentText(QStringLiteral("NextSync")), GeneralDateText(now.addSecs(7)));
    EXPECT_EQ(Text(window, "lblNextSync"), GeneralDateText(now.addSecs(7)));
}

// The pass runs off the window's thread: the tick returns at once, the window answers
// (a close is refused, the activity is mirrored), and the run's flag holds until the
// pass is over; then a close ends the agent.
TEST_F(Window, TheWindowAnswersDuringARunAndRefusesToClose)
{
    int unloaded = 0;
    std::atomic<bool> release{false};
    std::atomic<bool> onWorker{false};
    const Qt::HANDLE windowThread = QThread::currentThreadId();
    frmMain window([&](StatusTarget* status) {
        onWorker = QThread::currentThreadId() != windowThread;
        status->SetText(QStringLiteral("Receiving initial sync."));
        Progress importing{QStringLiteral("Importing Customers"), 120000, -1, QStringLiteral("rows")};
        importing.fileDone = 99 * 1024 * 1024;
        importing.fileTotal = 220 * 1024 * 1024;
        ReportProgress(importing);
        // A long pass: until the test lets it go (at most a few seconds).
        for (int i = 0; i < 500 && !release; ++i) QThread::msleep(10);
    });
    window.OnUnloaded = [&] { ++unloaded; };
    window.Load();
    window.Scheduler().SyncNow();
    window.tmr_Sync_Timer();
    // The tick came back while the pass is still going.
    EXPECT_TRUE(window.Scheduler().SyncRunning());
    QElapsedTimer waited;
    waited.start();
    while (window.Tray().Text() != QStringLiteral("Receiving initial sync.") && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    while (window.Scheduler().Model().progress.isEmpty() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    window.tmr_Exit_Timer();
    // The activity and the progress of its long work, on the Status tab and in the tooltip.
    const QString progress = QStringLiteral("Importing Customers: ") + QLocale().toString(120000) +
                             QStringLiteral(" rows (45 % of 220.0 MB read)");
    EXPECT_EQ(Text(window, "lblActivity"), QStringLiteral("Receiving initial sync.\n") + progress);
    EXPECT_EQ(window.Tray().ToolTip(), QStringLiteral("Receiving initial sync.\n") + progress);
    Render(window, 0, QStringLiteral("progress.png"), computer.Dir() + QStringLiteral("/png"));
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Syncing);
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(unloaded, 0);
    // A second tick (or "Sync Now") during the run starts nothing.
    window.Scheduler().SyncNow();
    window.tmr_Sync_Timer();
    EXPECT_TRUE(window.Scheduler().SyncRunning());

    release = true;
    ASSERT_TRUE(window.Scheduler().WaitForRun(20000));
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(ReadAgentText(QStringLiteral("LastSync")), GeneralDateText(now));
    EXPECT_EQ(window.Tray().Text(), window.Scheduler().TrayCaption());  // the idle tooltip is back
    EXPECT_EQ(window.Tray().ToolTip(), window.Scheduler().TrayCaption());

    window.close();
    EXPECT_EQ(unloaded, 1);
    EXPECT_FALSE(window.tmr_Sync.isActive());
    // Closed by the user, not by a stop request: no exit notice.
    EXPECT_FALSE(computer.LogText().contains(QStringLiteral("StopSync found")));
}

TEST_F(Window, TheExitTickUnloadsOnAStopRequest)
{
    int unloaded = 0;
    frmMain window([](StatusTarget*) {});
    window.OnUnloaded = [&] { ++unloaded; };
    window.Load();
    window.tmr_Exit_Timer();
    EXPECT_EQ(unloaded, 0);
    window.mnuExit_Click();  // what the tray menu's Exit does
    window.tmr_Exit_Timer();
    EXPECT_EQ(unloaded, 1);
    EXPECT_FALSE(window.tmr_Sync.isActive());
    EXPECT_FALSE(window.tmr_Exit.isActive());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(computer.LogText().contains(QStringLiteral("StopSync found. Application will exit.")));
}

// The tray menu: the state in words, Sync now, Pause/Resume, the SYNC folder, Show, Exit.
// Paused, the sync tick starts no run; "Sync now" still makes one; resumed, it runs again.
TEST_F(Window, TheTrayMenuTellsTheStateAndPausesAndResumes)
{
    int runs = 0;
    frmMain window([&](StatusTarget*) { ++runs; });
    window.Load();
    QStringList texts;
    for (QAction* action : window.mnuTray->actions())
        if (!action->isSeparator())
            texts << action->text();
    ASSERT_EQ(texts.size(), 6) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Up to date; next sync "))) << texts[0].toStdString();
    EXPECT_EQ(texts.mid(1),
              (QStringList{QStringLiteral("Sync now"), QStringLiteral("Pause syncing"),
                           QStringLiteral("Open the SYNC folder"), QStringLiteral("Show"), QStringLiteral("Exit")}));
    EXPECT_FALSE(window.mnuStatus->isEnabled());
    EXPECT_EQ(window.mnuTray->defaultAction(), window.mnuShow);

    window.mnuPause->trigger();
    EXPECT_EQ(window.mnuPause->text(), QStringLiteral("Resume syncing"));
    EXPECT_TRUE(window.mnuStatus->text().startsWith(QStringLiteral("Paused: ")));
    Clock::SetFixedForTesting(now.addSecs(600));  // long past due
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(runs, 0);
    window.mnuSyncNow->trigger();  // one run while paused
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(runs, 1);
    Clock::SetFixedForTesting(now.addSecs(1200));
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(runs, 1);
    window.mnuPause->trigger();
    EXPECT_EQ(window.mnuPause->text(), QStringLiteral("Pause syncing"));
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(runs, 2);
}

TEST_F(Window, CloseButtonWithoutATrayMinimises)
{
    frmMain window([](StatusTarget*) {});
    window.Load();
    window.cmdClose_Click();
    EXPECT_TRUE(window.isMinimized());
    window.ShowFromTray();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(Window, TaskDialogShowsTheNotice)
{
    frmTaskDialog notice;
    QMessageBox& box =
        notice.Prepare(QStringLiteral("The logs folder does not exist."),
                       QStringLiteral("This folder only gets created when a log file is created."), 1, 3);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("KRNA Roaming Workstation Sync"));
    EXPECT_EQ(box.text(), QStringLiteral("The logs folder does not exist."));
    EXPECT_EQ(box.informativeText(), QStringLiteral("This folder only gets created when a log file is created."));
    EXPECT_EQ(box.icon(), QMessageBox::Information);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
}

TEST_F(Window, MissingSyncFolderOpensTheNoticeModally)
{
    frmMain window([](StatusTarget*) {});
    window.Load();
    Agent().SyncFolder = computer.Dir() + QStringLiteral("/no such SYNC");
    window.tmr_Sync_Timer();
    ASSERT_TRUE(Control<QPushButton>(window, "cmdOpenSyncFolder")->isEnabled());

    QString shownText, shownContent;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<QMessageBox*>(top); candidate && candidate->isVisible())
                box = candidate;
        if (!box)
            return;
        shownText = box->text();
        shownContent = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    Control<QPushButton>(window, "cmdOpenSyncFolder")->click();
    EXPECT_EQ(shownText, QStringLiteral("The sync folder does not exist."));
    EXPECT_EQ(shownContent, QStringLiteral("Check your File Locations in the Vellacor Drapewise."));
}

// A left click on the tray icon (a StatusNotifierItem host's "Activate") shows the window.
TEST_F(Window, ALeftClickOnTheTrayShowsTheWindow)
{
    frmMain window([](StatusTarget*) {});
    window.Load();
    window.hide();
    window.TrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    window.hide();
    window.TrayActivated(QSystemTrayIcon::Context);  // the right button only opens the menu
    EXPECT_FALSE(window.isVisible());
}

// An agent that has no companies folder says so on the Status tab, in its icon and in a
// notification, instead of a moving "Last sync" while nothing happens.
TEST_F(Window, NoCompaniesFolderIsShownAsNeedingAttention)
{
    Agent().CompaniesFolder.clear();
    frmMain window;  // the real pass
    window.Load();
    QLabel* notice = Control<QLabel>(window, "lblNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(
        notice->text().startsWith(QStringLiteral("No companies folder has been specified, so nothing is synced.")))
        << notice->text().toStdString();
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Attention);
    EXPECT_EQ(window.windowIcon().pixmap(16).toImage(), frmMain::StateIcon(TrayState::Attention).pixmap(16).toImage());
    EXPECT_NE(frmMain::StateIcon(TrayState::Attention).pixmap(16).toImage(),
              frmMain::StateIcon(TrayState::Idle).pixmap(16).toImage());
    Render(window, 0, QStringLiteral("attention.png"), computer.Dir() + QStringLiteral("/png"));

    // The four state icons side by side (idle, syncing, attention, no response from main).
    QImage strip(4 * 72, 72, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    {
        QPainter painter(&strip);
        const TrayState states[] = {TrayState::Idle, TrayState::Syncing, TrayState::Attention, TrayState::NoResponse};
        for (int i = 0; i < 4; ++i) painter.drawPixmap(i * 72 + 4, 4, frmMain::StateIcon(states[i]).pixmap(64));
    }
    const QString dir = qEnvironmentVariableIsEmpty("KRNA_SCREENSHOT_DIR")
                            ? computer.Dir() + QStringLiteral("/png")
                            : qEnvironmentVariable("KRNA_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    ASSERT_TRUE(strip.save(dir + QStringLiteral("/icons.png"), "PNG"));
    QSet<QRgb> colours;
    for (int x = 0; x < strip.width(); x += 2) colours.insert(strip.pixel(x, 36));
    EXPECT_GT(colours.size(), 5);
    ASSERT_FALSE(window.NotificationsShown().isEmpty());
    EXPECT_TRUE(
        window.NotificationsShown().last().startsWith(QStringLiteral("Sync needs attention: No companies folder")));
}

// The Status tab lists each company of the last pass with its role, its state and
// whether its initial sync is done; a company that needs a person is shown as such.
TEST_F(Window, TheStatusTabListsTheCompaniesOfThePass)
{
    const QString dir = computer.Dir() + QStringLiteral("/companies");
    const test::TestCompany company = test::CreateMainCompany(dir, computer.Dir() + QStringLiteral("/SYNC"));
    ASSERT_FALSE(company.psd.isEmpty());
    Agent().CompaniesFolder = dir;
    Agent().ProfileName.clear();
    frmMain window;
    window.Load();
    window.Scheduler().SyncNow();
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(Text(window, "lblCompanies"), QStringLiteral("'Main Company' (main): synced"));
    EXPECT_TRUE(Control<QLabel>(window, "lblNotice")->isHidden());
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Idle);

    // Its SYNC folder goes away (a share unmounted): the next pass says so.
    ASSERT_TRUE(QDir(computer.Dir() + QStringLiteral("/SYNC")).removeRecursively());
    window.Scheduler().SyncNow();
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(Text(window, "lblCompanies"),
              QStringLiteral("'Main Company' (main): not synced: the sync folder is missing"));
    EXPECT_FALSE(Control<QLabel>(window, "lblNotice")->isHidden());
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Attention);
}

// What needs a person is told once per fact: a file set aside in one notification, a
// stalled sequence in one notification and, while it lasts, on the Status tab (company,
// sender, the missing Sequence, the remedy) and in the tray's attention icon.
TEST_F(Window, AStallAndAFileSetAsideAreToldOnceAndTheStallShownWhileItLasts)
{
    const QString dir = computer.Dir() + QStringLiteral("/companies");
    const QString sync = computer.Dir() + QStringLiteral("/SYNC");
    const test::TestCompany company = test::CreateMainCompany(dir, sync);
    ASSERT_FALSE(company.psd.isEmpty());
    test::TestCompany laptop;
    {
        test::TestComputer laptopPc(QStringLiteral("LAPTOP1"));
        laptop = test::CreateRoamingCompany(company.psd, computer.Dir() + QStringLiteral("/laptop"), sync);
        computer.Activate();
    }
    ASSERT_FALSE(laptop.psd.isEmpty());
    const test::AttentionFiles files = test::PlaceStallAndDamagedFile(company, laptop);
    Agent().CompaniesFolder = dir;
    Agent().ProfileName.clear();
    frmMain window;
    window.Load();
    auto pass = [&window] {
        window.Scheduler().SyncNow();
        window.tmr_Sync_Timer();
        ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    };
    const qsizetype before = window.NotificationsShown().size();
    pass();
    const QStringList told = window.NotificationsShown().mid(before);
    ASSERT_EQ(told.size(), 2) << told.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("A sync file was set aside: 'Main Company': The sync file '") +
                                   QFileInfo(files.damaged).fileName() + QStringLiteral("' sent by ")))
        << told[0].toStdString();
    const QString stall = QStringLiteral("Sync stalled for 'Main Company': the sync file with Sequence 0 from '") +
                          laptop.name + QStringLiteral("' has not arrived, and 1 later file(s) wait for it since ");
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("Sync stalled: ") + stall)) << told[1].toStdString();
    QLabel* notice = Control<QLabel>(window, "lblNotice");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(notice->text().startsWith(stall)) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("ask for a sync reset on that workstation")));
    EXPECT_EQ(Text(window, "lblCompanies"),
              QStringLiteral("'Main Company' (main): synced; stalled: Sequence 0 from '") + laptop.name +
                  QStringLiteral("' has not arrived; 1 sync file(s) set aside"));
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Attention);
    EXPECT_EQ(window.windowIcon().pixmap(16).toImage(), frmMain::StateIcon(TrayState::Attention).pixmap(16).toImage());
    Render(window, 0, QStringLiteral("stall.png"), computer.Dir() + QStringLiteral("/png"));

    // The next pass sees the same stall: nothing is told again, the line stays.
    pass();
    EXPECT_EQ(window.NotificationsShown().size(), before + 2) << window.NotificationsShown().join(u'\n').toStdString();
    EXPECT_TRUE(notice->text().startsWith(stall));

    // The waiting file is gone (a reset retired it): the stall is over.
    ASSERT_TRUE(QFile::remove(files.waiting));
    pass();
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Idle);
    EXPECT_EQ(window.NotificationsShown().size(), before + 2);
}

// A stop of this process (SIGTERM at log-off, the session ending) ends the agent at the
// exit tick, with a notification, and asks no other agent of the user to stop.
TEST_F(Window, ALocalStopEndsTheAgentAtTheExitTick)
{
    int unloaded = 0;
    frmMain window([](StatusTarget*) {});
    window.OnUnloaded = [&] { ++unloaded; };
    window.Load();
    RequestLocalStop();
    window.tmr_Exit_Timer();
    ClearLocalStop();
    EXPECT_EQ(unloaded, 1);
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("StopSync"), -1), 0);
    EXPECT_TRUE(computer.LogText().contains(QStringLiteral("A stop signal was received. Application will exit.")));
    ASSERT_FALSE(window.NotificationsShown().isEmpty());
    EXPECT_TRUE(window.NotificationsShown().last().endsWith(QStringLiteral("The sync agent has stopped.")));
}

}  // namespace
}  // namespace krna
