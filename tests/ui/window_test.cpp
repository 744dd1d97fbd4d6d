// The agent window on Qt's offscreen platform: every control and its text, the tabs
// rendered to PNG, the handlers, closing during a run, and the task dialog.
//
// With KRNA_SCREENSHOT_DIR set, the three tabs are also saved there as status.png,
// settings.png and advanced.png (scripts/screenshots.sh).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <atomic>

#include "agent/AgentTestSupport.h"
#include "platform/AgentState.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/SettingsStore.h"
#include "support/TestCompany.h"
#include "support/TestComputer.h"
#include "shared/Progress.h"
#include "shared/Status.h"
#include "ui/frmMain.h"
#include "ui/frmTaskDialog.h"

using namespace Qt::StringLiterals;

namespace krna {
namespace {

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!qApp) {
            static int argc = 1;
            static char name[] = "agent_ui_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    void SetUp() override {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        now = QDateTime(QDate(2026, 12, 17), QTime(14, 30, 0));
        Clock::SetFixedForTesting(now);
        Agent().ProfileName = u"Office"_s;
        Agent().CompaniesFolder = u"/home/jo/Drapewise/Companies"_s;
    }
    void TearDown() override {
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
    }

    template <typename T>
    static T* Control(QWidget& window, const char* name) {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QString Text(QWidget& window, const char* name) {
        if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
        if (auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name))) return button->text();
        ADD_FAILURE() << "no control " << name;
        return {};
    }
    static QStringList LabelTexts(QWidget& window) {
        QStringList texts;
        for (QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
        return texts;
    }
    // Renders one tab and checks the picture; saved into the screenshot folder when set.
    static void Render(frmMain& window, int tab, const QString& fileName, const QString& fallbackDir) {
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

TEST_F(Window, EveryControlWithItsTextAndTheTabsRendered) {
    // A roaming workstation some runs in: a sync folder with files, a known schedule.
    QTemporaryDir work(QDir::tempPath() + u"/Drapewise-XXXXXX"_s);
    const QString sync = work.path() + u"/SYNC"_s;
    QDir().mkpath(sync);
    const QString mainId = u"{11111111-AAAA-4AAA-8AAA-111111111111}"_s;
    const QString localId = u"{22222222-BBBB-4BBB-8BBB-222222222222}"_s;
    for (const QString& name : {mainId + u"~A1B2C3~20261217T142500.zip"_s, localId + u"~D4E5F6~20261217T142800.zip"_s,
                                localId + u"~D4E5F6~20261217T142801.rhb"_s}) {
        QFile file(sync + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    frmMain window([](StatusTarget*) {});
    window.Load();
    EXPECT_FALSE(window.TrayAvailable());  // offscreen: no notification area
    EXPECT_TRUE(window.isVisible());       // so the window is shown at load
    EXPECT_TRUE(computer.LogText().contains(u"The notification area is not available"_s));
    EXPECT_TRUE(window.tmr_Sync.isActive());
    EXPECT_EQ(window.tmr_Sync.interval(), 60000);
    EXPECT_TRUE(window.tmr_Exit.isActive());
    EXPECT_EQ(window.tmr_Exit.interval(), 5000);

    EXPECT_EQ(window.windowTitle(), u"KRNA Roaming Workstation Sync"_s);
    const QStringList labels = LabelTexts(window);
    for (const QString& caption :
         {u"Roaming Workstation Sync Agent"_s, u"Vellacor Drapewise"_s, u"Current activity:"_s, u"File count:"_s,
          u"Next sync:"_s, u"Last sync:"_s, u"Agent status:"_s, u"Profile:"_s, u"Companies:"_s, u"Sync folder:"_s,
          u"Sync frequency:"_s})
        EXPECT_TRUE(labels.contains(caption)) << caption.toStdString();
    ASSERT_EQ(window.Tabs()->count(), 3);
    EXPECT_EQ(window.Tabs()->tabText(0), u"Status"_s);
    EXPECT_EQ(window.Tabs()->tabText(1), u"Settings"_s);
    EXPECT_EQ(window.Tabs()->tabText(2), u"Advanced"_s);

    // As loaded, before the first run.
    EXPECT_EQ(Text(window, "lblVersion"), u"Version 5.0.169"_s);
    EXPECT_EQ(Text(window, "cmdSyncNow"), u"Sync Now"_s);
    EXPECT_EQ(Text(window, "lblActivity"), QString());
    EXPECT_EQ(Text(window, "lblFileCount"), u"Checking..."_s);
    EXPECT_EQ(Control<QLabel>(window, "lblFileCount")->toolTip(),
              u"Total number of files / Files for Main / Files for Local Roaming"_s);
    EXPECT_EQ(Text(window, "lblNextSync"), GeneralDateText(now.addSecs(60)));
    EXPECT_EQ(Text(window, "lblLastSync"), u"N/A"_s);
    EXPECT_EQ(Text(window, "lblHeartbeat"), u"Pending"_s);
    EXPECT_EQ(Text(window, "lblProfile"), u"Office"_s);
    EXPECT_EQ(Text(window, "lblCompany"), u"/home/jo/Drapewise/Companies"_s);
    EXPECT_EQ(Text(window, "lblSyncFolder"), u"Checking..."_s);
    EXPECT_EQ(Text(window, "cmdOpenSyncFolder"), u"Open Sync Folder"_s);
    EXPECT_FALSE(Control<QPushButton>(window, "cmdOpenSyncFolder")->isEnabled());
    EXPECT_EQ(Text(window, "lblFrequency"), u"Every 5 minutes"_s);
    QSlider* slider = Control<QSlider>(window, "sldFrequency");
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 60);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(Text(window, "cmdLogFolder"), u"Open Logs Folder"_s);
    EXPECT_EQ(Text(window, "cmdClose"), u"Close"_s);
    const std::tuple<const char*, QString, bool> boxes[] = {
        {"chkDebug", u"Enable debug log"_s, false},
        {"chkKeep", u"Keep backups of sync data"_s, false},
        {"chkEnableHeartbeat", u"Enable heartbeat"_s, true},
        {"chkBackupOrders", u"Keep backups of order data"_s, true},
        {"chkManageDeleted", u"Manage deleting sync files"_s, true},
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
    WriteAgentText(u"LastSync"_s, GeneralDateText(now.addSecs(-120)));
    WriteAgentText(u"NextSync"_s, GeneralDateText(now.addSecs(180)));
    WriteAgentNumber(u"SyncHeartbeat"_s, 1);
    window.tmr_Sync_Timer();
    window.tmr_Exit_Timer();
    EXPECT_EQ(Text(window, "lblActivity"), u"Idle"_s);
    EXPECT_EQ(Text(window, "lblFileCount"), u"3/1/2"_s);
    EXPECT_EQ(Text(window, "lblLastSync"), GeneralDateText(now.addSecs(-120)));
    EXPECT_EQ(Text(window, "lblNextSync"), GeneralDateText(now.addSecs(180)));
    EXPECT_EQ(Text(window, "lblHeartbeat"), u"OK"_s);
    EXPECT_EQ(Text(window, "lblSyncFolder"), sync);
    EXPECT_TRUE(Control<QPushButton>(window, "cmdOpenSyncFolder")->isEnabled());

    Render(window, 0, u"status.png"_s, computer.Dir() + u"/png"_s);
    Render(window, 1, u"settings.png"_s, computer.Dir() + u"/png"_s);
    Render(window, 2, u"advanced.png"_s, computer.Dir() + u"/png"_s);
}

TEST_F(Window, ControlsWriteTheirSettings) {
    frmMain window([](StatusTarget*) {});
    window.Load();
    Control<QCheckBox>(window, "chkKeep")->click();
    EXPECT_EQ(ReadAgentNumber(u"KeepSyncFiles"_s, -1), 1);
    Control<QCheckBox>(window, "chkManageDeleted")->click();
    EXPECT_EQ(ReadAgentNumber(u"ManageDeleting"_s, -1), 0);
    Control<QCheckBox>(window, "chkDebug")->click();
    EXPECT_EQ(ReadAgentNumber(u"DebugSyncAgent"_s, -1), 1);
    EXPECT_EQ(ReadAgentText(u"DebugSyncAgentStartDate"_s), GeneralDateText(now));
    Control<QCheckBox>(window, "chkEnableHeartbeat")->click();
    EXPECT_EQ(ReadAgentNumber(u"EnableHeartbeat"_s, -1), 0);
    window.tmr_Sync_Timer();  // the refresh shows the heartbeat switched off
    EXPECT_EQ(Text(window, "lblHeartbeat"), u"N/A"_s);

    Control<QSlider>(window, "sldFrequency")->setValue(20);
    EXPECT_EQ(ReadAgentNumber(u"SyncFrequency"_s, -1), 20);
    EXPECT_EQ(Text(window, "lblFrequency"), u"Every 20 minutes"_s);

    Clock::SetFixedForTesting(now.addSecs(7));
    Control<QPushButton>(window, "cmdSyncNow")->click();
    EXPECT_EQ(ReadAgentText(u"NextSync"_s), GeneralDateText(now.addSecs(7)));
    EXPECT_EQ(Text(window, "lblNextSync"), GeneralDateText(now.addSecs(7)));
}

// The pass runs off the window's thread: the tick returns at once, the window answers
// (a close is refused, the activity is mirrored), and the run's flag holds until the
// pass is over; then a close ends the agent.
TEST_F(Window, TheWindowAnswersDuringARunAndRefusesToClose) {
    int unloaded = 0;
    std::atomic<bool> release{false};
    std::atomic<bool> onWorker{false};
    const Qt::HANDLE windowThread = QThread::currentThreadId();
    frmMain window([&](StatusTarget* status) {
        onWorker = QThread::currentThreadId() != windowThread;
        status->SetText(u"Receiving initial sync."_s);
        Progress importing{u"Importing Customers"_s, 120000, -1, u"rows"_s};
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
    while (window.Tray().Text() != u"Receiving initial sync."_s && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    while (window.Scheduler().Model().progress.isEmpty() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    window.tmr_Exit_Timer();
    // The activity and the progress of its long work, on the Status tab and in the tooltip.
    const QString progress = u"Importing Customers: "_s + QLocale().toString(120000) + u" rows (45 % of 220.0 MB read)"_s;
    EXPECT_EQ(Text(window, "lblActivity"), u"Receiving initial sync.\n"_s + progress);
    EXPECT_EQ(window.Tray().ToolTip(), u"Receiving initial sync.\n"_s + progress);
    Render(window, 0, u"progress.png"_s, computer.Dir() + u"/png"_s);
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
    EXPECT_EQ(ReadAgentText(u"LastSync"_s), GeneralDateText(now));
    EXPECT_EQ(window.Tray().Text(), window.Scheduler().TrayCaption());  // the idle tooltip is back
    EXPECT_EQ(window.Tray().ToolTip(), window.Scheduler().TrayCaption());

    window.close();
    EXPECT_EQ(unloaded, 1);
    EXPECT_FALSE(window.tmr_Sync.isActive());
    // Closed by the user, not by a stop request: no exit notice.
    EXPECT_FALSE(computer.LogText().contains(u"StopSync found"_s));
}

TEST_F(Window, TheExitTickUnloadsOnAStopRequest) {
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
    EXPECT_TRUE(computer.LogText().contains(u"StopSync found. Application will exit."_s));
}

TEST_F(Window, CloseButtonWithoutATrayMinimises) {
    frmMain window([](StatusTarget*) {});
    window.Load();
    window.cmdClose_Click();
    EXPECT_TRUE(window.isMinimized());
    window.ShowFromTray();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(Window, TaskDialogShowsTheNotice) {
    frmTaskDialog notice;
    QMessageBox& box = notice.Prepare(u"The logs folder does not exist."_s,
                                      u"This folder only gets created when a log file is created."_s, 1, 3);
    EXPECT_EQ(box.windowTitle(), u"KRNA Roaming Workstation Sync"_s);
    EXPECT_EQ(box.text(), u"The logs folder does not exist."_s);
    EXPECT_EQ(box.informativeText(), u"This folder only gets created when a log file is created."_s);
    EXPECT_EQ(box.icon(), QMessageBox::Information);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
}

TEST_F(Window, MissingSyncFolderOpensTheNoticeModally) {
    frmMain window([](StatusTarget*) {});
    window.Load();
    Agent().SyncFolder = computer.Dir() + u"/no such SYNC"_s;
    window.tmr_Sync_Timer();
    ASSERT_TRUE(Control<QPushButton>(window, "cmdOpenSyncFolder")->isEnabled());

    QString shownText, shownContent;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<QMessageBox*>(top); candidate && candidate->isVisible()) box = candidate;
        if (!box) return;
        shownText = box->text();
        shownContent = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    Control<QPushButton>(window, "cmdOpenSyncFolder")->click();
    EXPECT_EQ(shownText, u"The sync folder does not exist."_s);
    EXPECT_EQ(shownContent, u"Check your File Locations in the Vellacor Drapewise."_s);
}

// A left click on the tray icon (a StatusNotifierItem host's "Activate") shows the window.
TEST_F(Window, ALeftClickOnTheTrayShowsTheWindow) {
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
TEST_F(Window, NoCompaniesFolderIsShownAsNeedingAttention) {
    Agent().CompaniesFolder.clear();
    frmMain window;  // the real pass
    window.Load();
    QLabel* notice = Control<QLabel>(window, "lblNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(notice->text().startsWith(u"No companies folder has been specified, so nothing is synced."_s))
        << notice->text().toStdString();
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Attention);
    EXPECT_EQ(window.windowIcon().pixmap(16).toImage(), frmMain::StateIcon(TrayState::Attention).pixmap(16).toImage());
    EXPECT_NE(frmMain::StateIcon(TrayState::Attention).pixmap(16).toImage(),
              frmMain::StateIcon(TrayState::Idle).pixmap(16).toImage());
    Render(window, 0, u"attention.png"_s, computer.Dir() + u"/png"_s);

    // The four state icons side by side (idle, syncing, attention, no response from main).
    QImage strip(4 * 72, 72, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    {
        QPainter painter(&strip);
        const TrayState states[] = {TrayState::Idle, TrayState::Syncing, TrayState::Attention, TrayState::NoResponse};
        for (int i = 0; i < 4; ++i) painter.drawPixmap(i * 72 + 4, 4, frmMain::StateIcon(states[i]).pixmap(64));
    }
    const QString dir = qEnvironmentVariableIsEmpty("KRNA_SCREENSHOT_DIR") ? computer.Dir() + u"/png"_s
                                                                           : qEnvironmentVariable("KRNA_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    ASSERT_TRUE(strip.save(dir + u"/icons.png"_s, "PNG"));
    QSet<QRgb> colours;
    for (int x = 0; x < strip.width(); x += 2) colours.insert(strip.pixel(x, 36));
    EXPECT_GT(colours.size(), 5);
    ASSERT_FALSE(window.NotificationsShown().isEmpty());
    EXPECT_TRUE(window.NotificationsShown().last().startsWith(u"Sync needs attention: No companies folder"_s));
}

// The Status tab lists each company of the last pass with its role, its state and
// whether its initial sync is done; a company that needs a person is shown as such.
TEST_F(Window, TheStatusTabListsTheCompaniesOfThePass) {
    const QString dir = computer.Dir() + u"/companies"_s;
    const test::TestCompany company = test::CreateMainCompany(dir, computer.Dir() + u"/SYNC"_s);
    ASSERT_FALSE(company.psd.isEmpty());
    Agent().CompaniesFolder = dir;
    Agent().ProfileName.clear();
    frmMain window;
    window.Load();
    window.Scheduler().SyncNow();
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(Text(window, "lblCompanies"), u"'Main Company' (main): synced"_s);
    EXPECT_TRUE(Control<QLabel>(window, "lblNotice")->isHidden());
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Idle);

    // Its SYNC folder goes away (a share unmounted): the next pass says so.
    ASSERT_TRUE(QDir(computer.Dir() + u"/SYNC"_s).removeRecursively());
    window.Scheduler().SyncNow();
    window.tmr_Sync_Timer();
    ASSERT_TRUE(window.Scheduler().WaitForRun(60000));
    EXPECT_EQ(Text(window, "lblCompanies"), u"'Main Company' (main): not synced: the sync folder is missing"_s);
    EXPECT_FALSE(Control<QLabel>(window, "lblNotice")->isHidden());
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Attention);
}

// What needs a person is told once per fact: a file set aside in one notification, a
// stalled sequence in one notification and, while it lasts, on the Status tab (company,
// sender, the missing Sequence, the remedy) and in the tray's attention icon.
TEST_F(Window, AStallAndAFileSetAsideAreToldOnceAndTheStallShownWhileItLasts) {
    const QString dir = computer.Dir() + u"/companies"_s;
    const QString sync = computer.Dir() + u"/SYNC"_s;
    const test::TestCompany company = test::CreateMainCompany(dir, sync);
    ASSERT_FALSE(company.psd.isEmpty());
    test::TestCompany laptop;
    {
        test::TestComputer laptopPc(u"LAPTOP1"_s);
        laptop = test::CreateRoamingCompany(company.psd, computer.Dir() + u"/laptop"_s, sync);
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
    EXPECT_TRUE(told[0].startsWith(u"A sync file was set aside: 'Main Company': The sync file '"_s +
                                   QFileInfo(files.damaged).fileName() + u"' sent by "_s))
        << told[0].toStdString();
    const QString stall = u"Sync stalled for 'Main Company': the sync file with Sequence 0 from '"_s + laptop.name +
                          u"' has not arrived, and 1 later file(s) wait for it since "_s;
    EXPECT_TRUE(told[1].startsWith(u"Sync stalled: "_s + stall)) << told[1].toStdString();
    QLabel* notice = Control<QLabel>(window, "lblNotice");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(notice->text().startsWith(stall)) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(u"ask for a sync reset on that workstation"_s));
    EXPECT_EQ(Text(window, "lblCompanies"), u"'Main Company' (main): synced; stalled: Sequence 0 from '"_s + laptop.name +
                                                u"' has not arrived; 1 sync file(s) set aside"_s);
    EXPECT_EQ(window.Scheduler().Model().state, TrayState::Attention);
    EXPECT_EQ(window.windowIcon().pixmap(16).toImage(), frmMain::StateIcon(TrayState::Attention).pixmap(16).toImage());
    Render(window, 0, u"stall.png"_s, computer.Dir() + u"/png"_s);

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
TEST_F(Window, ALocalStopEndsTheAgentAtTheExitTick) {
    int unloaded = 0;
    frmMain window([](StatusTarget*) {});
    window.OnUnloaded = [&] { ++unloaded; };
    window.Load();
    RequestLocalStop();
    window.tmr_Exit_Timer();
    ClearLocalStop();
    EXPECT_EQ(unloaded, 1);
    EXPECT_EQ(ReadAgentNumber(u"StopSync"_s, -1), 0);
    EXPECT_TRUE(computer.LogText().contains(u"A stop signal was received. Application will exit."_s));
    ASSERT_FALSE(window.NotificationsShown().isEmpty());
    EXPECT_TRUE(window.NotificationsShown().last().endsWith(u"The sync agent has stopped."_s));
}

}  // namespace
}  // namespace krna
