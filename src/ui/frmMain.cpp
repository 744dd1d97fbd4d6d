/*
 * Shows the state of the sync agent in a tabbed window and a tray icon, and passes the user's
 * commands to the scheduler. The constructor builds the widgets, and Load then builds the tray
 * menu, loads the scheduler and starts the two timers, in that order. State flows one way: the
 * scheduler calls its changed handler, and UpdateControls copies the whole StatusModel into the
 * labels, boxes, icon and menu. Clicks and timer ticks go the other way, as calls on m_scheduler.
 * Signals, the exit tick and closing the window meet in Unload, which does its work once.
 */
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSessionManager>
#include <QSignalBlocker>
#include <QSlider>
#include <QSocketNotifier>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "agent/FileLock.h"
#include "agent/Headless.h"
#include "platform/AgentState.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "ui/frmTaskDialog.h"

namespace krna {

void TrayStatus::SetText(const QString& text)
{
    // Kept even while no icon is attached, so that Attach can show a text set earlier.
    m_text = text;
    if (m_icon)
        m_icon->setToolTip(ToolTip());
}

void TrayStatus::SetDetail(const QString& detail)
{
    // Progress is passed in at each refresh of the window, so an unchanged detail leaves the
    // tooltip alone.
    if (detail == m_detail)
        return;
    m_detail = detail;
    if (m_icon)
        m_icon->setToolTip(ToolTip());
}

QString TrayStatus::ToolTip() const
{
    // The detail goes on a second line; without one there is no trailing line break. "Syncing"
    // with the detail "3 of 10" gives two lines, and with an empty detail just "Syncing".
    return m_detail.isEmpty() ? m_text : m_text + QStringLiteral("\n") + m_detail;
}

// Takes null to detach: later texts are then only stored. The icon is not owned here and must be
// detached before it is deleted.
void TrayStatus::Attach(QSystemTrayIcon* icon)
{
    m_icon = icon;
    if (m_icon)
        m_icon->setToolTip(ToolTip());
}

namespace {

QLabel* Caption(const QString& text, QWidget* parent)
{
    return new QLabel(text, parent);
}

// Returns the widget with its own type, so that a new expression can be named and assigned to a
// member in one statement.
template <typename T>
T* Named(T* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

}  // namespace

frmMain::frmMain(AgentScheduler::Pass pass, QWidget* parent)
    : QWidget(parent), m_scheduler(&m_trayStatus, std::move(pass))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("KRNA Roaming Workstation Sync"));
    setWindowIcon(StateIcon(TrayState::Idle));
    // Must come before the changed handler is set below, because UpdateControls uses the labels
    // and boxes without testing them for null.
    BuildControls();

    tmr_Sync.setObjectName(QStringLiteral("tmr_Sync"));
    // One tick a minute, which equals the finest step of the frequency slider. Both timers are
    // only set up here; Load starts them.
    tmr_Sync.setInterval(60000);
    tmr_Exit.setObjectName(QStringLiteral("tmr_Exit"));
    tmr_Exit.setInterval(5000);
    connect(&tmr_Sync, &QTimer::timeout, this, &frmMain::tmr_Sync_Timer);
    connect(&tmr_Exit, &QTimer::timeout, this, &frmMain::tmr_Exit_Timer);

    m_scheduler.SetChangedHandler([this] { UpdateControls(); });
    // Long passes never freeze the window.
    m_scheduler.SetRunOnWorkerThread(true);
}

frmMain::~frmMain()
{
    // The handler captures this, so it is cleared before the members and child widgets go; a late
    // change would otherwise refresh widgets that are being destroyed.
    m_scheduler.SetChangedHandler({});
    // The icon is a child of this window and the scheduler holds a pointer to m_trayStatus, so the
    // link is cut before either of them is destroyed.
    m_trayStatus.Attach(nullptr);
}

void frmMain::BuildControls()
{
    auto* root = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("Roaming Workstation Sync Agent"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    auto* product = new QLabel(QStringLiteral("Vellacor Drapewise"), this);
    lblVersion = Named(new QLabel(this), QStringLiteral("lblVersion"));
    auto* header = new QHBoxLayout;
    auto* headerText = new QVBoxLayout;
    headerText->addWidget(title);
    headerText->addWidget(product);
    header->addLayout(headerText, 1);
    header->addWidget(lblVersion, 0, Qt::AlignRight | Qt::AlignBottom);
    root->addLayout(header);

    m_tabs = Named(new QTabWidget(this), QStringLiteral("tabMain"));
    root->addWidget(m_tabs, 1);

    // "Status" tab.
    auto* status = new QWidget(m_tabs);
    auto* statusForm = new QFormLayout(status);
    cmdSyncNow = Named(new QPushButton(QStringLiteral("Sync Now"), status), QStringLiteral("cmdSyncNow"));
    // The texts in braces are placeholders, which the first UpdateControls replaces.
    lblActivity = Named(new QLabel(QStringLiteral("{activity}"), status), QStringLiteral("lblActivity"));
    lblFileCount = Named(new QLabel(QStringLiteral("{T/M/R}"), status), QStringLiteral("lblFileCount"));
    lblFileCount->setToolTip(QStringLiteral("Total number of files / Files for Main / Files for Local Roaming"));
    lblNextSync = Named(new QLabel(QStringLiteral("{next sync}"), status), QStringLiteral("lblNextSync"));
    lblLastSync = Named(new QLabel(QStringLiteral("{last sync}"), status), QStringLiteral("lblLastSync"));
    lblHeartbeat = Named(new QLabel(QStringLiteral("{heartbeat}"), status), QStringLiteral("lblHeartbeat"));
    statusForm->addRow(Caption(QStringLiteral("Current activity:"), status), lblActivity);
    statusForm->addRow(Caption(QStringLiteral("File count:"), status), lblFileCount);
    statusForm->addRow(Caption(QStringLiteral("Next sync:"), status), lblNextSync);
    statusForm->addRow(Caption(QStringLiteral("Last sync:"), status), lblLastSync);
    statusForm->addRow(Caption(QStringLiteral("Agent status:"), status), lblHeartbeat);
    lblCompanies = Named(new QLabel(status), QStringLiteral("lblCompanies"));
    lblCompanies->setWordWrap(true);
    lblCompanies->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusForm->addRow(Caption(QStringLiteral("Companies:"), status), lblCompanies);
    lblNotice = Named(new QLabel(status), QStringLiteral("lblNotice"));
    lblNotice->setWordWrap(true);
    lblNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblNotice->setStyleSheet(QStringLiteral("QLabel { color: #a40000; font-weight: bold; }"));
    // Takes no notice of the user until there is something to say: UpdateControls shows it only
    // while the model's notice is not empty.
    lblNotice->setVisible(false);
    statusForm->addRow(lblNotice);
    auto* syncNowRow = new QHBoxLayout;
    syncNowRow->addStretch(1);
    syncNowRow->addWidget(cmdSyncNow);
    statusForm->addRow(syncNowRow);
    m_tabs->addTab(status, QStringLiteral("Status"));

    // "Settings" tab.
    auto* settings = new QWidget(m_tabs);
    auto* settingsForm = new QFormLayout(settings);
    lblProfile = Named(new QLabel(QStringLiteral("{profile}"), settings), QStringLiteral("lblProfile"));
    lblCompany = Named(new QLabel(QStringLiteral("{company}"), settings), QStringLiteral("lblCompany"));
    lblSyncFolder = Named(new QLabel(QStringLiteral("{sync folder}"), settings), QStringLiteral("lblSyncFolder"));
    for (QLabel* label : {lblCompany, lblSyncFolder}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    cmdOpenSyncFolder =
        Named(new QPushButton(QStringLiteral("Open Sync Folder"), settings), QStringLiteral("cmdOpenSyncFolder"));
    settingsForm->addRow(Caption(QStringLiteral("Profile:"), settings), lblProfile);
    settingsForm->addRow(Caption(QStringLiteral("Companies:"), settings), lblCompany);
    settingsForm->addRow(Caption(QStringLiteral("Sync folder:"), settings), lblSyncFolder);
    auto* openRow = new QHBoxLayout;
    openRow->addStretch(1);
    openRow->addWidget(cmdOpenSyncFolder);
    settingsForm->addRow(openRow);
    m_tabs->addTab(settings, QStringLiteral("Settings"));

    // "Advanced" tab.
    auto* advanced = new QWidget(m_tabs);
    auto* advancedForm = new QVBoxLayout(advanced);
    auto* frequencyRow = new QHBoxLayout;
    sldFrequency = Named(new QSlider(Qt::Horizontal, advanced), QStringLiteral("sldFrequency"));
    sldFrequency->setRange(1, 60);
    // Set before valueChanged is connected below, so this starting value does not reach the
    // scheduler as if the user had chosen it.
    sldFrequency->setValue(5);
    lblFrequency = Named(new QLabel(advanced), QStringLiteral("lblFrequency"));
    // Reserves room for the longest text, so that the slider beside it does not change its length
    // as the number gains a digit.
    lblFrequency->setMinimumWidth(lblFrequency->fontMetrics().horizontalAdvance(QStringLiteral("Every 60 minutes")));
    frequencyRow->addWidget(Caption(QStringLiteral("Sync frequency:"), advanced));
    frequencyRow->addWidget(sldFrequency, 1);
    frequencyRow->addWidget(lblFrequency);
    advancedForm->addLayout(frequencyRow);
    chkDebug = Named(new QCheckBox(QStringLiteral("Enable debug log"), advanced), QStringLiteral("chkDebug"));
    cmdLogFolder = Named(new QPushButton(QStringLiteral("Open Logs Folder"), advanced), QStringLiteral("cmdLogFolder"));
    auto* debugRow = new QHBoxLayout;
    debugRow->addWidget(chkDebug, 1);
    debugRow->addWidget(cmdLogFolder);
    advancedForm->addLayout(debugRow);
    chkKeep = Named(new QCheckBox(QStringLiteral("Keep backups of sync data"), advanced), QStringLiteral("chkKeep"));
    chkEnableHeartbeat =
        Named(new QCheckBox(QStringLiteral("Enable heartbeat"), advanced), QStringLiteral("chkEnableHeartbeat"));
    chkBackupOrders =
        Named(new QCheckBox(QStringLiteral("Keep backups of order data"), advanced), QStringLiteral("chkBackupOrders"));
    chkManageDeleted = Named(new QCheckBox(QStringLiteral("Manage deleting sync files"), advanced),
                             QStringLiteral("chkManageDeleted"));
    for (QCheckBox* box : {chkKeep, chkEnableHeartbeat, chkBackupOrders, chkManageDeleted})
        advancedForm->addWidget(box);
    advancedForm->addStretch(1);
    m_tabs->addTab(advanced, QStringLiteral("Advanced"));

    // The boxes become usable at the first refresh.
    for (QCheckBox* box : {chkDebug, chkKeep, chkBackupOrders, chkManageDeleted}) box->setEnabled(false);
    cmdOpenSyncFolder->setEnabled(false);

    cmdClose = Named(new QPushButton(QStringLiteral("Close"), this), QStringLiteral("cmdClose"));
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(cmdClose);
    root->addLayout(closeRow);

    connect(cmdSyncNow, &QPushButton::clicked, this, &frmMain::cmdSyncNow_Click);
    connect(cmdOpenSyncFolder, &QPushButton::clicked, this, &frmMain::cmdOpenSyncFolder_Click);
    connect(cmdLogFolder, &QPushButton::clicked, this, &frmMain::cmdLogFolder_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmMain::cmdClose_Click);
    connect(sldFrequency, &QSlider::valueChanged, this, [this](int value) {
        // SetFrequency returns the value it kept, which may differ from the one asked for. Moving
        // the slider back then emits valueChanged again, and this ends as soon as a value is
        // returned unchanged.
        const int kept = m_scheduler.SetFrequency(value);
        if (kept != value)
            sldFrequency->setValue(kept);
    });
    // Pairs each box with the setting it changes. A new box needs an entry here, and a setChecked
    // line in UpdateControls to show its value.
    const std::pair<QCheckBox*, AgentCheck> boxes[] = {
        {chkDebug, AgentCheck::Debug},
        {chkKeep, AgentCheck::Keep},
        {chkEnableHeartbeat, AgentCheck::EnableHeartbeat},
        {chkBackupOrders, AgentCheck::BackupOrders},
        {chkManageDeleted, AgentCheck::ManageDeleted},
    };
    for (const auto& [box, check] : boxes) {
        // A plain copy, because a structured binding cannot be captured by a lambda before C++20.
        const AgentCheck which = check;
        // Uses clicked rather than toggled: clicked is not emitted by setChecked, so a refresh in
        // UpdateControls does not write the settings back to the scheduler.
        connect(box, &QCheckBox::clicked, this, [this, which](bool ticked) { m_scheduler.SetCheck(which, ticked); });
    }

    resize(520, 400);
}

// Makes the menu and, where the desktop has a notification area, the icon. Load calls it before
// the scheduler loads, so that the first refresh finds the menu entries.
void frmMain::BuildTray()
{
    // The menu is made in every case (it holds the state the window's tests read); the
    // icon that shows it only where a notification area is.
    mnuTray = new QMenu(this);
    mnuTray->setObjectName(QStringLiteral("mnuTray"));
    // As users of other sync clients expect: the state, the actions, then Show and Exit.
    mnuStatus = mnuTray->addAction(QStringLiteral("Idle"));
    mnuStatus->setObjectName(QStringLiteral("mnuStatus"));
    // Disabled because it is a line of text and not a command; UpdateTrayMenu rewrites it.
    mnuStatus->setEnabled(false);
    mnuTray->addSeparator();
    mnuSyncNow = mnuTray->addAction(QStringLiteral("Sync now"));
    mnuSyncNow->setObjectName(QStringLiteral("mnuSyncNow"));
    mnuPause = mnuTray->addAction(QStringLiteral("Pause syncing"));
    mnuPause->setObjectName(QStringLiteral("mnuPause"));
    mnuOpenSyncFolder = mnuTray->addAction(QStringLiteral("Open the SYNC folder"));
    mnuOpenSyncFolder->setObjectName(QStringLiteral("mnuOpenSyncFolder"));
    mnuTray->addSeparator();
    connect(mnuSyncNow, &QAction::triggered, this, &frmMain::cmdSyncNow_Click);
    connect(mnuPause, &QAction::triggered, this, &frmMain::mnuPause_Click);
    connect(mnuOpenSyncFolder, &QAction::triggered, this, &frmMain::cmdOpenSyncFolder_Click);
    mnuShow = mnuTray->addAction(QStringLiteral("Show"));
    mnuShow->setObjectName(QStringLiteral("mnuShow"));
    QFont bold = mnuShow->font();
    bold.setBold(true);
    mnuShow->setFont(bold);
    mnuTray->setDefaultAction(mnuShow);
    mnuTray->addSeparator();
    mnuExit = mnuTray->addAction(QStringLiteral("Exit"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));
    connect(mnuShow, &QAction::triggered, this, &frmMain::ShowFromTray);
    connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExit_Click);
    // TrayIcon1 stays null from here on, which is why the other methods test it before use and
    // fall back to the window.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    // The icon does not take ownership of the menu; the menu belongs to this window, its parent.
    TrayIcon1->setContextMenu(mnuTray);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, &frmMain::TrayActivated);
}

void frmMain::TrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A left click ("Activate" of a StatusNotifierItem host) or a double click shows
    // the window; the right button opens the menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        ShowFromTray();
}

QIcon frmMain::StateIcon(TrayState state)
{
    // Two arrows in a circle on a coloured disc: blue idle, green syncing, amber
    // attention, red no response from main.
    QColor disc;
    // There is no default case: a new state needs its own colour here and its own text in
    // UpdateTrayMenu.
    switch (state) {
        case TrayState::Idle:
            disc = QColor(0x20, 0x4a, 0x87);
            break;
        case TrayState::Syncing:
            disc = QColor(0x4e, 0x9a, 0x06);
            break;
        case TrayState::Attention:
            disc = QColor(0xce, 0x5c, 0x00);
            break;
        case TrayState::NoResponse:
            disc = QColor(0xa4, 0x00, 0x00);
            break;
    }
    QIcon icon;
    // Each size is drawn on its own rather than scaled from one picture, so that the thin arcs
    // stay sharp in a small tray. The measures below are fractions of size.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        // The disc is inset by half a pixel on each side, so that its smoothed edge is not cut
        // off: at size 16 it runs from 0.5 to 15.5.
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        QPen pen(Qt::white);
        pen.setWidthF(size / 10.0);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The square that bounds the arcs, centred and half as wide as the icon: at size 16 it
        // starts at 4, 4 and has sides of 8.
        const QRectF ring(size * 0.25, size * 0.25, size * 0.5, size * 0.5);
        // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock. This arc
        // covers 30 to 150 degrees, the top, and the next one 210 to 330, the bottom, which leaves
        // gaps of 60 degrees at the left and right.
        painter.drawArc(ring, 30 * 16, 120 * 16);
        painter.drawArc(ring, 210 * 16, 120 * 16);
        // A white dot in the middle marks the two states that need the user, so that they can be
        // told from the others without relying on colour.
        if (state == TrayState::Attention || state == TrayState::NoResponse) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(QPointF(size * 0.5, size * 0.5), size / 12.0, size / 12.0);
        }
        // Painting must end before the pixmap is handed to the icon; the painter would otherwise
        // still be active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

namespace {
// Both the listening agent and a second start derive the socket's name here, so the two agree as
// long as they see the same lock path.
QString ShowSocketPath()
{
    return InstanceLockPath() + QStringLiteral(".show");
}
}  // namespace

// Call it only while holding the instance lock: removeServer would otherwise take the socket away
// from a living agent.
void frmMain::ListenForShowRequests()
{
    m_showServer = new QLocalServer(this);
    // Has to be set before listen, which creates the socket with these rights: only the same user
    // can connect.
    m_showServer->setSocketOptions(QLocalServer::UserAccessOption);
    // This process holds the instance lock: a socket file left by a dead agent is stale.
    QLocalServer::removeServer(ShowSocketPath());
    // Without the socket the agent still works; a second start just cannot bring its window up.
    if (!m_showServer->listen(ShowSocketPath()))
        return;
    connect(m_showServer, &QLocalServer::newConnection, this, [this] {
        // Empties the queue, since more than one connection may be waiting by the time this runs.
        while (QLocalSocket* socket = m_showServer->nextPendingConnection()) {
            // The server owns its sockets until it is destroyed itself, so each one is deleted
            // when its peer leaves; they would otherwise pile up over a long run.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("show"))
                    ShowFromTray();
            });
        }
    });
}

// Sent by a second start to the agent that is already running. True means that a connection was
// made, not that the window has appeared. The waits block, for up to two seconds each, and need no
// event loop.
bool frmMain::AskRunningInstanceToShow()
{
    QLocalSocket socket;
    socket.connectToServer(ShowSocketPath());
    if (!socket.waitForConnected(2000))
        return false;
    socket.write("show\n");
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return true;
}

void frmMain::StopOnSignal()
{
    // The request is made in both cases, before the test below, so that a run in progress can find
    // it.
    RequestLocalStop();
    // Idle: end now. During a run: the run stops after its current step and the exit
    // tick then ends the agent.
    if (!m_scheduler.SyncRunning() && m_scheduler.ExitTick())
        Unload();
}

void frmMain::WatchStopSignals()
{
    // The notifier may be null, in which case stop signals are not watched here.
    if (QSocketNotifier* notifier = CreateStopSignalNotifier(this))
        connect(notifier, &QSocketNotifier::activated, this, [this] { StopOnSignal(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Log-off or shutdown: the session asks the application to save and go.
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { StopOnSignal(); });
    }
}

void frmMain::Notify(const QString& title, const QString& text)
{
    // Recorded even where no balloon can be shown, so the list holds each message and not only
    // those the desktop displayed.
    m_notifications << title + QStringLiteral(": ") + text;
    if (TrayIcon1 && QSystemTrayIcon::supportsMessages())
        TrayIcon1->showMessage(title, text, StateIcon(m_shownState), 15000);
}

void frmMain::Load()
{
    // The order matters: the menu exists before the scheduler's first refresh, the tooltip text
    // set during that load reaches the icon through Attach, and the timers start last so that no
    // tick meets a scheduler that is not loaded.
    BuildTray();
    m_scheduler.Load();  // fills the labels, refreshes, sets the tooltip, resets StopSync
    m_trayStatus.Attach(TrayIcon1);
    if (TrayIcon1) {
        TrayIcon1->show();
    } else {
        WriteEventLog(
            QStringLiteral("The notification area is not available on this desktop, so the window "
                           "of the agent is shown instead of a tray icon."));
        show();
    }
    tmr_Sync.start();
    tmr_Exit.start();
}

// Copies the whole model at each call instead of tracking what changed, so it may be called at any
// time after BuildControls. Only the icon and the notifications are compared with what was shown
// before.
void frmMain::UpdateControls()
{
    const StatusModel& m = m_scheduler.Model();
    lblVersion->setText(m.version);
    lblActivity->setText(m.progress.isEmpty() ? m.activity : m.activity + QStringLiteral("\n") + m.progress);
    m_trayStatus.SetDetail(m.progress);
    lblFileCount->setText(m.fileCount);
    lblNextSync->setText(m.nextSync);
    lblLastSync->setText(m.lastSync);
    lblHeartbeat->setText(m.heartbeat);
    lblCompanies->setText(m.companies.isEmpty() ? QStringLiteral("Checking...") : m.companies.join(u'\n'));
    lblNotice->setText(m.notice);
    lblNotice->setVisible(!m.notice.isEmpty());
    // StateIcon paints six pixmaps, so it runs only when the state changes. This comes before the
    // notifications, because Notify uses m_shownState for the icon of its balloon.
    if (m.state != m_shownState) {
        m_shownState = m.state;
        const QIcon icon = StateIcon(m.state);
        setWindowIcon(icon);
        if (TrayIcon1)
            TrayIcon1->setIcon(icon);
    }
    // Each fact once: the notifications the model has made since the last look.
    for (const Notification& notification : m.notifications) {
        // Relies on ids that rise along the list. With 4 as the last one shown, a list of 3, 4, 5
        // and 6 shows 5 and 6 only.
        if (notification.id <= m_shownNotification)
            continue;
        // Noted before Notify runs, so that a refresh started from within it would not show the
        // same message again.
        m_shownNotification = notification.id;
        Notify(notification.title, notification.text);
    }
    lblProfile->setText(m.profile);
    lblCompany->setText(m.company);
    // As the person knows the path: \\server\share\SYNC on Windows.
    lblSyncFolder->setText(QDir::toNativeSeparators(m.syncFolder));
    cmdOpenSyncFolder->setEnabled(m.openSyncFolderUsable);
    UpdateTrayMenu();
    {
        // setValue would otherwise emit valueChanged, and a mere refresh would call SetFrequency.
        // The block ends with this scope, so the user's own moves still get through.
        const QSignalBlocker block(sldFrequency);
        sldFrequency->setValue(m.frequencyValue);
    }
    lblFrequency->setText(m.frequency);
    // chkEnableHeartbeat is not in this list, so checksUsable does not govern it.
    for (QCheckBox* box : {chkDebug, chkKeep, chkBackupOrders, chkManageDeleted}) box->setEnabled(m.checksUsable);
    chkDebug->setChecked(m.debug);
    chkKeep->setChecked(m.keep);
    chkEnableHeartbeat->setChecked(m.enableHeartbeat);
    chkBackupOrders->setChecked(m.backupOrders);
    chkManageDeleted->setChecked(m.manageDeleted);
}

void frmMain::UpdateTrayMenu()
{
    // Lets UpdateControls run before BuildTray has made the menu.
    if (!mnuStatus)
        return;  // made with the tray icon, after the load
    const StatusModel& m = m_scheduler.Model();
    QString status;
    switch (m.state) {
        case TrayState::Syncing:
            status = QStringLiteral("Syncing...");
            break;
        case TrayState::Attention:
            status = QStringLiteral("Needs attention (see Show)");
            break;
        case TrayState::NoResponse:
            status = QStringLiteral("No response from main");
            break;
        case TrayState::Idle:
            status = QStringLiteral("Up to date; next sync ") + m.nextSync;
            break;
    }
    // Pausing is kept apart from the state, so the two are shown together: a run still going on
    // reads "Paused: Syncing...".
    if (m_scheduler.Paused())
        status = QStringLiteral("Paused: ") + status;
    mnuStatus->setText(status);
    mnuPause->setText(m_scheduler.Paused() ? QStringLiteral("Resume syncing") : QStringLiteral("Pause syncing"));
    mnuOpenSyncFolder->setEnabled(m.openSyncFolderUsable);
}

// Reached from the menu, a click on the icon and the request of a second start. showNormal also
// restores a minimised window, which raise alone would leave minimised.
void frmMain::ShowFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

// The button only puts the window away and the agent goes on, unlike closing by the title bar,
// which goes through closeEvent and ends it. Without a tray icon the window is minimised, as
// nothing on the desktop would bring a hidden one back.
void frmMain::cmdClose_Click()
{
    if (TrayIcon1)
        hide();
    else
        showMinimized();
}

void frmMain::mnuExit_Click()
{
    // Only asks for the stop. The window goes when tmr_Exit_Timer finds that ExitTick agrees, at a
    // later tick of five seconds.
    RequestStopSync();
}

void frmMain::mnuPause_Click()
{
    m_scheduler.SetPaused(!m_scheduler.Paused());
    // Refreshes at once, so that the menu shows the other caption and the "Paused: " prefix when
    // it is next opened.
    UpdateControls();
}

void frmMain::cmdSyncNow_Click()
{
    m_scheduler.SyncNow();
}

// Opens the folder when the request has a path, otherwise explains why not. A request with neither
// a path nor a main text does nothing.
void frmMain::OpenFolder(const FolderRequest& request)
{
    if (!request.openPath.isEmpty()) {
        // fromLocalFile turns the path into a proper file URL, so spaces and characters such as #
        // in a folder name do not break it.
        QDesktopServices::openUrl(QUrl::fromLocalFile(request.openPath));
    } else if (!request.mainText.isEmpty()) {
        frmTaskDialog notice(this);
        notice.ShowTaskDialog(request.mainText, request.contentText, 1, 3);
    }
}

void frmMain::cmdLogFolder_Click()
{
    OpenFolder(LogsFolderRequest());
}

void frmMain::cmdOpenSyncFolder_Click()
{
    OpenFolder(SyncFolderRequest(m_scheduler.SyncFolderShown()));
}

void frmMain::tmr_Sync_Timer()
{
    m_scheduler.SyncTick();
}

void frmMain::tmr_Exit_Timer()
{
    if (m_scheduler.ExitTick())
        Unload();
}

// The single end of the agent's window, reached from StopOnSignal, tmr_Exit_Timer and closeEvent,
// which may follow one another.
void frmMain::Unload()
{
    if (m_unloaded)
        return;
    // Set before the steps below, so that a second call made during them returns at once.
    m_unloaded = true;
    tmr_Exit.stop();
    tmr_Sync.stop();
    // Comes before the icon is hidden, because the balloon is shown through the icon.
    Notify(QStringLiteral("KRNA Roaming Workstation Sync"), QStringLiteral("The sync agent has stopped."));
    if (TrayIcon1)
        TrayIcon1->hide();
    hide();
    if (m_showServer)
        m_showServer->close();
    // Called last, after the timers, icon and socket are shut down, and nothing here touches the
    // window afterwards. The handler may be unset.
    if (OnUnloaded)
        OnUnloaded();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // A run holds the company open and lets the event loop run; closing now would
    // pull the window out from under it.
    if (m_scheduler.SyncRunning()) {
        // The request is dropped, not remembered: the user has to close the window again once the
        // run is over.
        event->ignore();
        return;
    }
    event->accept();
    Unload();
}

}  // namespace krna
