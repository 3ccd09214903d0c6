#include "app/Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QWhatsThis>
#include <QWindow>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "app/Desktop.h"
#include "app/Paths.h"
#include "app/Phrases.h"
#include "app/Settings.h"
#include "app/Termination.h"
#include "controls/Labels.h"
#include "controls/SomeBtns.h"
#include "mixer/Mixers.h"
#include "platform/Exception.h"
#include "platform/LocalTime.h"
#include "platform/ShiftJis.h"
#include "platform/shell/Announcement.h"
#include "platform/shell/Application.h"
#include "platform/shell/ComCtrls.h"
#include "platform/shell/HtmlHelp.h"
#include "platform/shell/Notifications.h"
#include "platform/shell/WinUser.h"
#include "platform/sound/PlaySound.h"
#include "platform/timing/SyncObjs.h"
#include "speech/AqTalk.h"
#include "timeentry/FmtEdit.h"
#include "timing/MsTimer.h"
#include "timing/ThTimer.h"

using Application::Guard;

namespace {

constexpr uint32_t kPlayFlags = SND_RESOURCE | SND_ASYNC;  // 0x40005
constexpr uint32_t kTrayCallbackMessage = WM_USER + 100;   // 1124
constexpr int kStatusBarHeight = 19;
const QString kIdleDisplay = QStringLiteral("00:00:00");
// A clock tick that comes later than this after the wall clock's second starts the clock's
// period again on the second.
constexpr int kClockLateMs = 10;
// A blink change due this soon after a tick is made with the tick's new caption.
constexpr std::chrono::milliseconds kShareRepaintMs{20};
const QString kTrayTip = QStringLiteral("Zolvane 左(見える)-右（隠れる）click ");

// The start button's hints.
const QString kHintStart = QStringLiteral("スタートします");
const QString kHintPause = QStringLiteral("一時停止します");
// How long the desktop has to raise the window five seconds before the end before the user
// is asked to look at it instead.
constexpr int kRaiseGraceMs = 1000;
// The tray menu, for tray hosts that keep the right click for a menu of their own.
const QString kTrayShow = QStringLiteral("表示");
const QString kTrayHide = QStringLiteral("隠す");
const QString kTrayExit = QStringLiteral("終了");
// The hint of File > "トレーに常駐" while no tray host is there.
const QString kHintMinimiseInstead = QStringLiteral("トレーが無いため、最小化します");

// "hh:mm:ss" after 'label', two digits each ("%.2d"), made in one piece: the clock and the
// countdown make a few of these every second.
QString Hms(QStringView label, int h, int m, int s) {
    QString text(label.size() + 8, Qt::Uninitialized);
    QChar* out = text.data() + label.size();
    std::copy(label.begin(), label.end(), text.data());
    for (int part : {h, m, s}) {
        if (part < 0 || part > 99)
            return label.toString() + QString::asprintf("%.2d:%.2d:%.2d", h, m, s);
        *out++ = QChar(u'0' + part / 10);
        *out++ = QChar(u'0' + part % 10);
        if (out != text.data() + text.size()) *out++ = u':';
    }
    return text;
}

QString Hms(QStringView label, int seconds) {
    const int h = seconds / 3600;
    const int s = seconds % 60;
    const int m = (seconds - s - h * 3600) / 60;
    return Hms(label, h, m, s);
}

QString Hms(int seconds) { return Hms({}, seconds); }

// The status panels' labels.
constexpr QStringView kClockLabel = u"現在時間 ";
constexpr QStringView kElapsedLabel = u"スタート～ ";

void Play(const char* sound) { PlaySoundA(sound, nullptr, kPlayFlags); }

// A screen reader names the start button in Japanese by what it does now; its caption follows
// the countdown's state.
void NameByCaption(TTriStateBtn* button) {
    if (button->IsDestroying()) return;
    static const std::map<QString, QString> names = {
        {QStringLiteral("Start"), QStringLiteral("スタート")},
        {QStringLiteral("Pouse"), QStringLiteral("一時停止")},
        {QStringLiteral("ReStart"), QStringLiteral("リスタート")},
        {QStringLiteral("Stop"), QStringLiteral("停止")}};
    const auto it = names.find(button->Caption());
    button->setAccessibleName(it != names.end() ? it->second : button->Caption());
}

TAnnouncement* AnnouncementOf(QWidget* display) {
    return display->findChild<TAnnouncement*>(QString(), Qt::FindDirectChildrenOnly);
}

// Tells a screen reader of a moment of the countdown: a notification of the display appears
// with the news, and the display's description becomes the news, the change reported even
// when the news is the same as last time.
void Announce(QWidget* display, const QString& news) {
    TAnnouncement* announcement = AnnouncementOf(display);
    (announcement ? announcement : new TAnnouncement(display))->Announce(news);
    if (display->accessibleDescription() != news) {
        display->setAccessibleDescription(news);  // reports the change itself
        return;
    }
    QAccessibleEvent event(display, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

// The news is over: the countdown ended or was stopped.
void Withdraw(QWidget* display) {
    if (TAnnouncement* announcement = AnnouncementOf(display)) announcement->Withdraw();
    display->setAccessibleDescription({});
}

// The sound of each second of a minute (the seconds part of the remaining time).
const char* SoundFor(int s) {
    switch (s) {
        case 0:
            return "NHK_0_880";
        case 1:
        case 2:
        case 3:
        case 10:
        case 20:
        case 40:
        case 50:
            return "NHK_3_440";
        case 30:
            return "NHK_30_440";
        default:
            return "NHK_S_880";
    }
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    clockAlign_.setSingleShot(true);
    clockAlign_.setTimerType(Qt::PreciseTimer);
    connect(&clockAlign_, &QTimer::timeout, this, &TForm1::ClockOnTheSecond);
    {
        // The mixer scan waits on the sound server, Qt's accessibility bridge (set up by the
        // first control) on the session bus; nothing has been changed yet.
        const Termination::EndAtOnce atOnce;
        ReadStoredForm();
    }
    KeepClockOnTheSecond();
    Guard([&] { FormCreate(this); });
}

TForm1::~TForm1() {
    if (!destroyed_) Guard([&] { FormDestroy(this); });
    clockAlign_.stop();
    RestTextCursor(false);
    // The timers' threads post to this window: stop them while it is still whole.
    delete ThreadTimer1;
    ThreadTimer1 = nullptr;
    delete MsTimer1;
    MsTimer1 = nullptr;
}

// --- The stored form ---------------------------------------------------------------------

void TForm1::ReadStoredForm() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    RegisterComponentClasses();
    // The window's own settings come before its controls: they inherit its font as they are
    // made, and their texts are laid out once, not again in the font of the window.
    form_.Open(QStringLiteral(":/forms/Unit1.json"));
    ApplyStoredWindowSettings();
    form_.Read(central, [this] { BindEvents(); });
    SizeToStoredClientArea();
    ApplyStoredTabOrder();
    WidenCheckBoxes();
    SetTitleBarButtons(/*minimisable=*/false);
    qApp->installEventFilter(this);
    central->installEventFilter(this);
}

void TForm1::RegisterComponentClasses() {
    form_.Register("TTriStateLamp",
                   [](QWidget* p, const QJsonObject&) { return new TTriStateLamp(p); });
    form_.Register("TTimeEdit", [](QWidget* p, const QJsonObject&) { return new TTimeEdit(p); });
    form_.Register("TTriStateBtn",
                   [](QWidget* p, const QJsonObject&) { return new TTriStateBtn(p); });
    form_.Register("TCheckBox", [](QWidget* p, const QJsonObject&) { return new QCheckBox(p); });
    form_.Register("TLabel", [](QWidget* p, const QJsonObject&) { return new QLabel(p); });
    form_.Register("TTrackBar", [](QWidget* p, const QJsonObject&) { return MakeTrackBar(p); });
    form_.Register("TStatusBar",
                   [this](QWidget*, const QJsonObject& stored) { return MakeStatusBar(stored); });
    form_.Register("TThreadTimer",
                   [this](QWidget*, const QJsonObject&) { return new TThreadTimer(this); });
    form_.Register("TMsTimer", [this](QWidget*, const QJsonObject&) { return new TMsTimer(this); });
    form_.Register("TMixer", [this](QWidget*, const QJsonObject&) { return new TMixer(this); });
    form_.Register("TMainMenu",
                   [this](QWidget*, const QJsonObject& stored) { return MakeMainMenu(stored); });
}

QSlider* TForm1::MakeTrackBar(QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    slider->setPageStep(10);
    return slider;
}

QStatusBar* TForm1::MakeStatusBar(const QJsonObject& stored) {
    auto* bar = new QStatusBar(this);
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(stored.value("height").toInt(kStatusBarHeight));
    const QJsonArray panels = stored.value("panels").toArray();
    for (int i = 0; i < panels.size() && i < 3; ++i) {
        const QJsonObject panel = panels[i].toObject();
        const Qt::Alignment alignment =
            panel.value("alignment").toString() == "center" ? Qt::AlignHCenter : Qt::AlignLeft;
        panels_[i] = new TStatusPanel(panel.value("text").toString(), panel.value("width").toInt(),
                                      alignment, bar);
        // The clock's and the elapsed time's seconds cost a few requests to the X server,
        // not a repaint of the status bar through the window's backing store.
        panels_[i]->KeepFaceOnServer();
        bar->addWidget(panels_[i]);
    }
    setStatusBar(bar);
    return bar;
}

QMenuBar* TForm1::MakeMainMenu(const QJsonObject& stored) {
    QMenuBar* bar = menuBar();
    for (const QJsonValue& top : stored.value("items").toArray()) {
        QMenu* menu = bar->addMenu(top["caption"].toString());
        menu->menuAction()->setObjectName(top["name"].toString());
        menu->setToolTipsVisible(true);  // the window shows hints
        // A screen reader names the opened menu as its item, the access key's mark left out.
        menu->setAccessibleName(top["caption"].toString().remove(u'&'));
        for (const QJsonValue& item : top["items"].toArray())
            menu->addAction(item["caption"].toString())->setObjectName(item["name"].toString());
    }
    return bar;
}

void TForm1::ApplyStoredWindowSettings() {
    const QJsonObject& stored = form_.Form();
    setWindowTitle(stored.value("caption").toString());
    setWindowIcon(Desktop::ProgramIcon());
    QFont font = this->font();
    font.setFamilies(stored["font"]["family"].toString().split(','));
    font.setPixelSize(stored["font"]["pixelSize"].toInt(12));
    setFont(font);
    setProperty("HelpContext", stored.value("helpContext").toInt());
}

// The stored sizes are the original's outer sizes; here the frame is the window manager's,
// so the client area keeps the stored client size plus our menu bar.
void TForm1::SizeToStoredClientArea() {
    const QJsonArray client = form_.Form().value("clientSize").toArray();
    const int clientHeight = client[1].toInt() + MainMenu1->sizeHint().height();
    setMinimumSize(client[0].toInt(), clientHeight);
    resize(client[0].toInt(), clientHeight);
}

void TForm1::ApplyStoredTabOrder() {
    QWidget* previous = nullptr;
    for (const QJsonValue& name : form_.Form().value("tabOrder").toArray()) {
        auto* widget = qobject_cast<QWidget*>(form_.Find(name.toString()));
        if (previous && widget) setTabOrder(previous, widget);
        previous = widget;
    }
}

// Qt's check boxes draw a larger box than the stored sizes leave room for.
void TForm1::WidenCheckBoxes() {
    for (QCheckBox* box : {ReStartCheckBox, CheckBoxMute})
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
}

// The title bar offers the system menu (with its close) and context help; minimising only
// when there is no tray to hide the window in.
void TForm1::SetTitleBarButtons(bool minimisable) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                            Qt::WindowContextHelpButtonHint;
    if (minimisable) flags |= Qt::WindowMinimizeButtonHint;
    if (flags == windowFlags()) return;
    if (QWindow* handle = windowHandle()) {
        // Changed in place: setWindowFlags would hide a window that is shown.
        overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void TForm1::BindEvents() {
    TriStateLamp1 = form_.Get<TTriStateLamp>("TriStateLamp1");
    TimeEdit1 = form_.Get<TTimeEdit>("TimeEdit1");
    ReStartCheckBox = form_.Get<QCheckBox>("ReStartCheckBox");
    TriStateBtn1 = form_.Get<TTriStateBtn>("TriStateBtn1");
    Label1 = form_.Get<QLabel>("Label1");
    CheckBoxMute = form_.Get<QCheckBox>("CheckBoxMute");
    Label2 = form_.Get<QLabel>("Label2");
    TrackBarVolume = form_.Get<QSlider>("TrackBarVolume");
    StatusBar1 = form_.Get<QStatusBar>("StatusBar1");
    ThreadTimer1 = form_.Get<TThreadTimer>("ThreadTimer1");
    MsTimer1 = form_.Get<TMsTimer>("MsTimer1");
    Mixer = form_.Get<TMixer>("Mixer");
    MainMenu1 = form_.Get<QMenuBar>("MainMenu1");
    for (QAction* action : MainMenu1->findChildren<QAction*>()) {
        QAction** slot = nullptr;
        const QString name = action->objectName();
        if (name == "N1") slot = &N1;
        if (name == "T1") slot = &T1;
        if (name == "X1") slot = &X1;
        if (name == "H1") slot = &H1;
        if (name == "C1") slot = &C1;
        if (name == "K1") slot = &K1;
        if (slot) *slot = action;
    }

    TriStateBtn1->SetOnClick([this](QObject* s) { Guard([&] { TriStateBtn1Click(s); }); });
    // Bound to the button alone: its caption also changes while the window is taken down.
    connect(TriStateBtn1, &TColorBtn::CaptionChanged, TriStateBtn1,
            [button = TriStateBtn1] { NameByCaption(button); });
    NameByCaption(TriStateBtn1);
    connect(ReStartCheckBox, &QCheckBox::toggled, this,
            [this] { Guard([&] { ReStartCheckBoxClick(ReStartCheckBox); }); });
    connect(CheckBoxMute, &QCheckBox::toggled, this,
            [this] { Guard([&] { CheckBoxMuteClick(CheckBoxMute); }); });
    connect(TrackBarVolume, &QSlider::valueChanged, this,
            [this] { Guard([&] { TrackBarVolumeChange(TrackBarVolume); }); });
    connect(TrackBarVolume, &QSlider::sliderPressed, this, [this] { volumeDragFailed_ = false; });
    ThreadTimer1->SetOnTimer([this](QObject* s) { ThreadTimer1Timer(s); });
    MsTimer1->SetOnTimer([this](QObject* s) { MsTimer1Timer(s); });
    Mixer->SetOnControlChange([this](QObject* s, TMixerDev* d, TMixerItem* i, TMixerCtrl* c) {
        Guard([&] { MixerControlChange(s, d, i, c); });
    });
    connect(T1, &QAction::triggered, this, [this] { Guard([&] { T1Click(T1); }); });
    connect(X1, &QAction::triggered, this, [this] { Guard([&] { X1Click(X1); }); });
    connect(H1, &QAction::triggered, this, [this] { Guard([&] { H1Click(H1); }); });
    connect(C1, &QAction::triggered, this, [this] { Guard([&] { C1Click(C1); }); });
    connect(K1, &QAction::triggered, this, [this] { Guard([&] { K1Click(K1); }); });
}

// --- Start-up and shutdown ---------------------------------------------------------------

namespace {

// A start-up step: it is reported on its own when it fails, so the window still comes up
// usable. Until the window is up nothing needs putting back, so a signal that comes while the
// step blocks (loading the speech library, a session bus that does not answer) ends the
// program at once; the box of a step that failed is not part of the step.
template <typename F>
void StartUpStep(F&& step) {
    Guard([&] {
        const Termination::EndAtOnce atOnce;
        step();
    });
}

}  // namespace

// The volume steps set the panel only; the mixer gets its state once the window is up
// (ApplyPanelToMixer).
void TForm1::FormCreate(QObject*) {
    StartUpStep([&] { CentreAndSizeWindow(); });
    StartUpStep([&] { TakeUsersMasterSettings(); });
    StartUpStep([&] { TrackBarVolume->setValue(50); });
    StartUpStep([&] { ToggleMuteOnAndOff(); });
    IniFileName = SettingsFilePath();
    StartUpStep([&] { ReadSettings(); });
    StartUpStep([&] { ApplyStoredVolumeAndMute(); });
    StartUpStep([&] { LoadSpeech(); });
    HelpFile = Paths::HelpFile(Executable().filePath());
    StartUpStep([&] { AddTrayIcon(); });
}

// Each step runs even when one before it failed: the user's master volume always comes back
// and the tray icon always goes.
void TForm1::FormDestroy(QObject*) {
    destroyed_ = true;
    Guard([&] { WriteSettingsOnce(); });
    Guard([&] { GiveBackOnce(); });
    Talk.reset();
    HtmlHelpA(nullptr, HelpFile, HH_CLOSE_ALL, 0);
    RemoveTrayIcon();
}

// Also from inside a box of the shutdown (the display went while it was open): what the
// shutdown has not begun yet runs now.
void TForm1::FormEndWithoutDisplay() {
    destroyed_ = true;
    Application::TerminateNow();
    Guard([&] { WriteSettingsOnce(); });
    Guard([&] { GiveBackOnce(); });
    // Closing the devices waits, bounded, until the server has what was given back: the
    // window and its mixer are never destroyed on this way out.
    Mixer->ClearDevs();
}

void TForm1::WriteSettingsOnce() {
    if (std::exchange(settingsWriteBegun_, true)) return;
    WriteSettings();
}

void TForm1::GiveBackOnce() {
    if (std::exchange(giveBackBegun_, true)) return;
    GiveBackUsersMasterSettings();
}

void TForm1::LoadSpeech() {
    Talk =
        std::make_unique<TAquesTalk>(Paths::SpeechLibrary(Executable().filePath(), SpeechLibrary));
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // While the window is on the screen its thread works in short bursts that end in a write
    // to the display server (and the sound server's requests): asked for short turns, the
    // thread does not lose its processor to the server it has just woken in the middle of
    // one. Hidden, it paints nothing, and its usual turns spare the periodic-timer thread
    // that hands it the clock's second.
    AskForShortTurns(true);
    if (!mixerHeld_ || takeOverQueued_) return;
    takeOverQueued_ = true;
    // From the event loop, once start-up is over and the window is on its way to the screen.
    QMetaObject::invokeMethod(
        this, [this] { Guard([&] { ApplyPanelToMixer(); }); }, Qt::QueuedConnection);
}

void TForm1::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    AskForShortTurns(false);
}

// Start-up has put the stored (or default) volume and mute on the panel; now they reach the
// mixer, in one step: with the sound server gone both fail, and one message says so.
void TForm1::ApplyPanelToMixer() {
    if (!mixerHeld_ || destroyed_) return;
    mixerHeld_ = false;
    TMixerItem* master = Mixer->MasterItem();
    if (!master) return;
    mixerWritten_ = true;
    if (master->HasVolume()) Mixer->SetMasterVolume(TrackBarVolume->value());
    if (master->HasMute()) Mixer->SetMasterMute(CheckBoxMute->isChecked());
}

void TForm1::CentreAndSizeWindow() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    resize(std::max(minimumWidth(), TrackBarVolume->width()),
           std::max(minimumHeight(), StatusBar1->geometry().bottom() + 1));
}

// The user's own master volume and mute, before this start-up changes them: they are what
// shutdown puts back.
void TForm1::TakeUsersMasterSettings() {
    if (TMixerItem* master = Mixer->MasterItem()) {
        if (master->HasVolume()) {
            SystemVolume = Mixer->GetMasterVolume();
            SystemLevel = Mixer->GetMasterLevel();
        }
        if (master->HasMute()) SystemMute = Mixer->GetMasterMute();
    }
}

// The volume goes back exactly as it was taken, not through the slider, which cannot hold
// more than 100 %. Volume and mute are one step: with the sound server gone both fail, and
// one message says so.
void TForm1::GiveBackUsersMasterSettings() {
    if (!mixerWritten_) return;  // the user's own are still in place
    Mixer->SetMasterLevel(SystemLevel);
    CheckBoxMute->setChecked(SystemMute);
}

void TForm1::ToggleMuteOnAndOff() {
    CheckBoxMute->setChecked(true);
    CheckBoxMute->setChecked(false);
}

QFileInfo TForm1::Executable() {
    return QFileInfo(ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                              : ExecutablePath);
}

// Beside the executable (its path with the extension replaced by ".Ini"), or in the user's
// configuration folder when the program cannot write there.
QString TForm1::SettingsFilePath() { return Paths::SettingsFile(Executable().filePath()); }

void TForm1::ReadSettings() {
    TStoredSettings defaults;
    defaults.Left = x();
    defaults.Top = y();
    const TStoredSettings stored = ReadStoredSettings(IniFileName, defaults);
    storedPlace_ = {stored.Left, stored.Top};
    if (Desktop::PlacesWindows())
        move(Desktop::KeepTitleBarOnScreen(storedPlace_, frameGeometry().width()));
    IniVolume = stored.Volume;
    IniMute = stored.Mute;
    try {
        TimeEdit1->SetTimeText(stored.TimeText);
    } catch (const Exception& e) {
        throw Exception(BadSettingMessage(IniFileName, Settings::kTotalTime,
                                          Settings::kTotalTimeKey, stored.TimeText, e.Message()));
    }
}

void TForm1::WriteSettings() {
    Paths::MakeSettingsFolder(IniFileName);
    const QPoint place = Desktop::PlacesWindows() ? pos() : storedPlace_;
    WriteStoredSettings(IniFileName, {place.x(), place.y(), TrackBarVolume->value(),
                                      CheckBoxMute->isChecked(), TimeEdit1->GetTimeText()});
}

void TForm1::ApplyStoredVolumeAndMute() {
    TMixerItem* master = Mixer->MasterItem();
    if (!master) return;
    if (master->HasVolume()) {
        MixerControlChange(Mixer, Mixer->FirstDev(), master, master->VolumeCtrl());
        TrackBarVolume->setValue(IniVolume);
    }
    if (master->HasMute()) {
        MixerControlChange(Mixer, Mixer->FirstDev(), master, master->MuteCtrl());
        CheckBoxMute->setChecked(IniMute);
    }
}

void TForm1::AddTrayIcon() {
    trayIcon_.cbSize = 88;
    trayWindow_ = AllocateHWnd([this](TMessage& message) {
        if (message.Msg == kTrayCallbackMessage)
            Guard([&] { TrayMessage(message.LParam); });
        else
            message.Result =
                DefWindowProcA(trayWindow_, message.Msg, message.WParam, message.LParam);
    });
    trayIcon_.hWnd = trayWindow_;
    trayIcon_.uID = 1;
    trayIcon_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    trayIcon_.uCallbackMessage = kTrayCallbackMessage;
    trayIcon_.hIcon = windowIcon();
    const std::string tip = Utf8ToSjis(kTrayTip.toStdString());
    std::memset(trayIcon_.szTip, 0, sizeof trayIcon_.szTip);
    std::memcpy(trayIcon_.szTip, tip.data(), std::min(tip.size(), sizeof trayIcon_.szTip - 1));
    Shell_NotifyIconA(NIM_ADD, &trayIcon_);
    auto* show = new QAction(kTrayShow, this);
    auto* hide = new QAction(kTrayHide, this);
    auto* exit = new QAction(kTrayExit, this);
    connect(show, &QAction::triggered, this, [this] { Guard([&] { BringToFront(); }); });
    connect(hide, &QAction::triggered, this, [this] { Guard([&] { HideToTray(); }); });
    connect(exit, &QAction::triggered, this, [this] { Guard([&] { X1Click(this); }); });
    SetNotifyIconMenu(trayWindow_, trayIcon_.uID, {show, hide, exit});
    trayIconAdded_ = true;
    ApplyTrayResidence();
    connect(&TTrayHostWatch::Instance(), &TTrayHostWatch::AvailabilityChanged, this,
            [this] { Guard([&] { FollowTrayHost(); }); });
}

void TForm1::RemoveTrayIcon() {
    trayIconAdded_ = false;
    Shell_NotifyIconA(NIM_DELETE, &trayIcon_);
    DeallocateHWnd(trayWindow_);
}

void TForm1::FormResize(QObject*) {
    const int t = TrackBarVolume->y();
    Label1->move(Label1->x(), t - 15);
    CheckBoxMute->move(CheckBoxMute->x(), t - 20);
    Label2->move(centralWidget()->width() - 40, t - 15);
}

void TForm1::closeEvent(QCloseEvent* event) {
    event->accept();
    // Hiding the window does not end the program (it lives on in the tray); closing it does.
    QCoreApplication::quit();
}

// Context help: the title bar's help button (or Shift+F1) and then a click on a control, or
// F1 on the focused control, opens the help topic of the control's help context number, or
// of the nearest enclosing one that has a number (the window's own, 2).
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == centralWidget() && event->type() == QEvent::Resize) {
        // The slider sits on the bottom edge of the client area, across its whole width.
        QWidget* client = centralWidget();
        const int h = TrackBarVolume->height();
        TrackBarVolume->setGeometry(0, client->height() - h, client->width(), h);
        Guard([&] { FormResize(this); });
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return QMainWindow::eventFilter(watched, event);
    const auto contextOf = [](QWidget* w) {
        for (; w; w = w->parentWidget())
            if (int context = HelpContextOf(w)) return context;
        return 0;
    };
    switch (event->type()) {
        case QEvent::QueryWhatsThis:
            event->setAccepted(contextOf(widget) != 0);
            return true;
        case QEvent::WhatsThis:
            if (int context = contextOf(widget)) {
                Guard([&] { ShowHelpTopic(context); });
                // The topic answers the request; staying in the mode would turn the next
                // clicks into help requests too.
                if (QWhatsThis::inWhatsThisMode()) QWhatsThis::leaveWhatsThisMode();
                return true;
            }
            break;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_F1) break;
            if (key->modifiers() & Qt::ShiftModifier)
                QWhatsThis::enterWhatsThisMode();
            else if (int context = contextOf(widget))
                Guard([&] { ShowHelpTopic(context); });
            return true;
        }
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- The countdown tick ------------------------------------------------------------------

void TForm1::ThreadTimer1Timer(QObject*) {
    // On the timer's worker: only hand the tick over to this window's thread, counted under
    // the switch it was signalled under.
    const uint64_t generation = tickGeneration_.load();
    uint64_t handed = ticksHanded_.load();
    uint64_t now;
    do {
        now = (handed >> 32) == generation ? handed + 1 : (generation << 32 | 1);
    } while (!ticksHanded_.compare_exchange_weak(handed, now));
    tickHandOver_.Trigger();
}

// The ticks handed over since the last run; those signalled before the latest switch of the
// timer are stale.
void TForm1::RunHandedTicks() {
    const uint64_t handed = ticksHanded_.exchange(0);
    for (uint32_t n = uint32_t(handed); n > 0; --n) {
        if ((handed >> 32) != tickGeneration_.load() || !ThreadTimer1->Enabled()) return;
        Guard([&] { Tick(); });
    }
}

void TForm1::RunClockSecond() {
    RefreshStatusBar();
    if (clockTickMsec_.load() > kClockLateMs) KeepClockOnTheSecond();
}

void TForm1::SetTicking(bool on) {
    ++tickGeneration_;
    ThreadTimer1->SetEnabled(on);
    RestTextCursor(on);
}

// While the countdown runs, the blinking display is what the window is about: the time
// entry's text cursor stays shown but still, instead of repainting the entry twice a second
// next to it. Typing there works as ever; paused or stopped, the cursor blinks again.
void TForm1::RestTextCursor(bool rest) {
    if (rest == (cursorFlashTime_ >= 0)) return;
    if (rest) {
        cursorFlashTime_ = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
    } else {
        QApplication::setCursorFlashTime(std::exchange(cursorFlashTime_, -1));
    }
}

void TForm1::Tick() {
    --RemainTime;
    ++CountTime;
    if (RemainTime <= 0) {
        ShowElapsedTime();
        EndOfCountdown();
        return;
    }
    TriStateLamp1->SetCaption(Hms(RemainTime));
    // The blink started with the countdown, so every other change of it falls on a tick:
    // one repaint of the lamp carries both.
    TFlicker::Family().ChangeIfDueWithin(kShareRepaintMs);
    // The elapsed time moves with the countdown's own second. Its panel is repainted after the
    // lamp, so that the window's repaint sends the lamp's requests with its own, in one write.
    ShowElapsedTime();
    const int s = RemainTime % 60;
    if (s == 5) {
        if (RemainTime > 5) {
            Speak(Phrases::MinuteAhead(TriStateLamp1->Caption()));
            Announce(TriStateLamp1, Phrases::MinuteAheadText(TriStateLamp1->Caption()));
        } else {
            // It may be hidden in the tray.
            BringToFront();
            AskForAttention();
            Speak(Phrases::kFinalWarning);
            Announce(TriStateLamp1, Phrases::kFinalWarningText);
        }
    }
    Play(SoundFor(s));
    emit CountdownChanged();
}

void TForm1::EndOfCountdown() {
    Play("NHK_0_880");
    SetTicking(false);
    TriStateLamp1->SetLampState(tsOff);
    TriStateBtn1->SetLampState(tsOff);
    TriStateBtn1->setToolTip(kHintStart);
    TriStateLamp1->SetCaption(kIdleDisplay);
    Withdraw(TriStateLamp1);
    if (Talk) Talk->SetSpeed(80);
    Speak(Phrases::kEnd);
    NotifyEnd();
    emit CountdownChanged();
}

// Where the desktop did not let the window come to the front (Wayland, focus-stealing
// prevention), its entry asks for the user's attention.
void TForm1::AskForAttention() {
    QTimer::singleShot(kRaiseGraceMs, this, [this] { FlashWindow(this); });
}

// A window the user is not looking at tells the end as a desktop notification as well; its
// action shows the window.
void TForm1::NotifyEnd() {
    if (IsForegroundWindow(this)) return;
    if (!endNotice_) {
        endNotice_ = new TDesktopNotification(this);
        connect(endNotice_, &TDesktopNotification::ActionInvoked, this,
                [this] { Guard([&] { BringToFront(); }); });
    }
    endNotice_->Show(Application::Title(), Phrases::kEndText, windowIcon(), kTrayShow);
}

void TForm1::Speak(const QString& text) {
    if (Talk) Talk->Play(text, 0, 0, 0);
}

// --- Start, pause, resume, stop ----------------------------------------------------------

void TForm1::TriStateBtn1Click(QObject*) {
    if (TriStateBtn1->LampState() == tsOn) {
        if (ReStartCheckBox->isHidden()) {
            SetTicking(true);
            CountTime = 0;
            TriStateBtn1->setToolTip(kHintPause);
            TriStateLamp1->SetCaption(TimeEdit1->GetTimeText());
            TriStateLamp1->SetLampState(tsBlink);
            RemainTime = TimeEdit1->GetSeconds();
            if (Talk) Talk->SetSpeed(100);
            if (Phrases::SecondsPart(TriStateLamp1->Caption()) > 15)
                Speak(Phrases::Start(TriStateLamp1->Caption()));
        } else if (ReStartCheckBox->isChecked()) {
            SetTicking(true);
            TriStateBtn1->setToolTip(kHintPause);
            ReStartCheckBox->hide();
            if (Phrases::SecondsPart(TriStateLamp1->Caption()) > 15)
                Speak(Phrases::Resume(TriStateLamp1->Caption()));
        } else {
            TriStateBtn1->SetLampState(tsOff);
            Speak(Phrases::Stop(TriStateLamp1->Caption()));
        }
    }
    if (TriStateBtn1->LampState() == tsOff) {
        SetTicking(false);
        TriStateLamp1->SetCaption(kIdleDisplay);
        TriStateLamp1->SetLampState(tsOff);
        Withdraw(TriStateLamp1);
        ReStartCheckBox->hide();
        ReStartCheckBox->setChecked(false);
        TriStateBtn1->setToolTip(kHintStart);
    }
    if (TriStateBtn1->LampState() == tsBlink) {
        SetTicking(false);
        Speak(Phrases::kPause);
        if (ReStartCheckBox->isChecked()) Speak(Phrases::kUncheckToEnd);
        TriStateBtn1->setToolTip(QStringLiteral("リスタートします"));
        ReStartCheckBox->setChecked(true);
        ReStartCheckBox->show();
    }
    emit CountdownChanged();
}

void TForm1::ReStartCheckBoxClick(QObject*) {
    ShowReStartChoice();
    Speak(ReStartCheckBox->isChecked() ? Phrases::kUncheckToEnd : Phrases::kCheckToResume);
}

void TForm1::ShowReStartChoice() {
    if (ReStartCheckBox->isChecked()) {
        TriStateBtn1->SetCaption(QStringLiteral("ReStart"));
        TriStateBtn1->setToolTip(QStringLiteral("ReStartします"));
        ReStartCheckBox->setToolTip(QStringLiteral("チェックを外すと停止できます"));
    } else {
        TriStateBtn1->SetCaption(QStringLiteral("Stop"));
        TriStateBtn1->setToolTip(QStringLiteral("停止します"));
        ReStartCheckBox->setToolTip(QStringLiteral("チェックをいれるとリスタートできます"));
    }
}

void TForm1::SetReStartQuietly(bool checked) {
    if (ReStartCheckBox->isChecked() == checked) return;
    {
        const QSignalBlocker quiet(ReStartCheckBox);
        ReStartCheckBox->setChecked(checked);
    }
    ShowReStartChoice();
}

// --- Status clock ------------------------------------------------------------------------

void TForm1::MsTimer1Timer(QObject*) {
    // On the timer thread: note how far past the second the tick came, and hand the refresh
    // over, once, to this window's thread.
    clockTickMsec_ = ClockMsec();
    clockHandOver_.Trigger();
}

void TForm1::RefreshStatusBar() {
    const QTime now = TimeOfDay();
    panels_[0]->SetText(Hms(kClockLabel, now.hour(), now.minute(), now.second()));
    ShowElapsedTime();
}

void TForm1::ShowElapsedTime() { panels_[1]->SetText(Hms(kElapsedLabel, CountTime)); }

// The clock's period is fixed when MsTimer1 starts: to show each second as it begins, the
// period is started again just after a second of the wall clock. That happens once after
// start-up and again only when the wall clock has been set or the ticks have drifted.
void TForm1::KeepClockOnTheSecond() {
    if (destroyed_ || clockAlign_.isActive()) return;
    clockAlign_.start(1000 - ClockMsec());
}

void TForm1::ClockOnTheSecond() {
    if (destroyed_) return;
    const int msec = ClockMsec();
    if (msec > 500) {  // woken before the second
        clockAlign_.start(1000 - msec);
        return;
    }
    Guard([&] {
        MsTimer1->SetEnabled(false);
        MsTimer1->SetEnabled(true);
    });
    RefreshStatusBar();
}

QTime TForm1::TimeOfDay() const {
    TTimeOfDay* clock = timeOfDay_.load();
    return clock ? clock->Now() : LocalTimeOfDay();
}

// Where in its second the wall clock is: no time zone is needed for that.
int TForm1::ClockMsec() const {
    TTimeOfDay* clock = timeOfDay_.load();
    return clock ? clock->Now().msec() : WallClockMsec();
}

TForm1::TTimeOfDay* TForm1::SetTimeOfDay(TTimeOfDay* clock) { return timeOfDay_.exchange(clock); }

QString TForm1::PanelText(int index) const {
    return panels_[index] ? panels_[index]->Text() : QString();
}

// --- Volume and mute ---------------------------------------------------------------------

void TForm1::TrackBarVolumeChange(QObject*) {
    if (MixerChanging || mixerHeld_) return;
    // A drag is one action: once a write of it has failed (the sound server is gone), the rest
    // of the drag writes nothing, so that it gives one message, not one per step.
    if (TrackBarVolume->isSliderDown() && volumeDragFailed_) return;
    try {
        Mixer->SetMasterVolume(TrackBarVolume->value());
    } catch (...) {
        volumeDragFailed_ = TrackBarVolume->isSliderDown();
        throw;
    }
}

void TForm1::CheckBoxMuteClick(QObject*) {
    if (!mixerHeld_) Mixer->SetMasterMute(CheckBoxMute->isChecked());
    CheckBoxMute->setToolTip(CheckBoxMute->isChecked()
                                 ? QStringLiteral("チェックを外すと音声告知します")
                                 : QStringLiteral("チェックを入れると音声は消音します"));
}

void TForm1::MixerControlChange(QObject*, TMixerDev*, TMixerItem*, TMixerCtrl* ctrl) {
    MixerChanging = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{MixerChanging};
    TMixerItem* master = Mixer->MasterItem();
    if (!master) return;
    if (ctrl == master->VolumeCtrl()) TrackBarVolume->setValue(Mixer->GetMasterVolume());
    if (ctrl == master->MuteCtrl()) CheckBoxMute->setChecked(Mixer->GetMasterMute());
}

// --- Tray, menu and help -----------------------------------------------------------------

void TForm1::TrayMessage(intptr_t lParam) {
    if (lParam == WM_LBUTTONUP) {
        BringToFront();
    } else if (lParam == WM_RBUTTONUP || lParam == WM_MBUTTONUP) {
        // The middle button too: some tray hosts keep the right one for their own menu.
        HideToTray();
    }
}

void TForm1::HideToTray() {
    SetForegroundWindow(this);
    hide();
}

void TForm1::PutOutOfSight() {
    if (residesInTray_)
        HideToTray();
    else
        showMinimized();
}

void TForm1::T1Click(QObject*) {
    if (residesInTray_)
        hide();
    else
        showMinimized();  // a hidden window would be out of reach
}

void TForm1::BringToFront(const QByteArray& activationToken) {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    SetForegroundWindow(this, activationToken);
}

// The window lives in the tray only while a tray host shows its icon; otherwise it keeps its
// taskbar entry and "hiding" it minimises it.
void TForm1::ApplyTrayResidence() {
    residesInTray_ = trayIconAdded_ && TrayHostAvailable();
    SetWindowLongA(this, GWL_EXSTYLE, residesInTray_ ? WS_EX_TOOLWINDOW : 0);
    SetTitleBarButtons(/*minimisable=*/!residesInTray_);
    T1->setToolTip(residesInTray_ ? QString() : kHintMinimiseInstead);
}

// A tray host came or went while the program runs: a window put away stays put away, and
// reachable.
void TForm1::FollowTrayHost() {
    const bool wasInTray = residesInTray_;
    ApplyTrayResidence();
    if (residesInTray_ == wasInTray) return;
    if (residesInTray_ && isMinimized()) {
        // Restored first: restoring a hidden window would map it behind Qt's back.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    } else if (!residesInTray_ && isHidden()) {
        showMinimized();
    }
}
void TForm1::X1Click(QObject*) { close(); }
void TForm1::H1Click(QObject*) {}
void TForm1::C1Click(QObject*) { HtmlHelpA(nullptr, HelpFile, HH_DISPLAY_TOC, 0); }
void TForm1::K1Click(QObject*) { HtmlHelpA(nullptr, HelpFile, HH_DISPLAY_INDEX, 0); }

void TForm1::ShowHelpTopic(int helpContext) {
    HtmlHelpA(this, HelpFile, HH_HELP_CONTEXT, static_cast<uintptr_t>(helpContext));
}
