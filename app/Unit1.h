#pragma once
// The main window: the countdown, its controls, the status clock, the volume panel, the tray
// icon and the menu.

#include <QFileInfo>
#include <QMainWindow>
#include <QTime>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/Paths.h"
#include "mixer/Mixers.h"
#include "platform/FormReader.h"
#include "platform/shell/ShellApi.h"
#include "platform/timing/HandOver.h"

class QCheckBox;
class QJsonObject;
class QLabel;
class QSlider;
class QStatusBar;
class QMenuBar;
class QAction;
class TTriStateLamp;
class TTriStateBtn;
class TTimeEdit;
class TThreadTimer;
class TMsTimer;
class TMixer;
class TMixerDev;
class TMixerItem;
class TMixerCtrl;
class TAquesTalk;
class TStatusPanel;
class TDesktopNotification;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components and controls of the stored form.
    TTriStateLamp* TriStateLamp1 = nullptr;
    TTimeEdit* TimeEdit1 = nullptr;
    QCheckBox* ReStartCheckBox = nullptr;
    TTriStateBtn* TriStateBtn1 = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* CheckBoxMute = nullptr;
    QLabel* Label2 = nullptr;
    QSlider* TrackBarVolume = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    TThreadTimer* ThreadTimer1 = nullptr;
    TMsTimer* MsTimer1 = nullptr;
    TMixer* Mixer = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* T1 = nullptr;
    QAction* X1 = nullptr;
    QAction* H1 = nullptr;
    QAction* C1 = nullptr;
    QAction* K1 = nullptr;

    // Countdown state.
    int32_t RemainTime = 0;
    int32_t CountTime = 0;
    std::unique_ptr<TAquesTalk> Talk;

    // Start-up and shutdown state.
    bool MixerChanging = false;
    QString IniFileName;
    int32_t IniVolume = 0;
    bool IniMute = false;
    int32_t SystemVolume = 0;
    bool SystemMute = false;
    TMixerLevel SystemLevel;  // SystemVolume as the mixer holds it, given back exactly
    QString HelpFile;

    // Event handlers of the stored form.
    void FormCreate(QObject* sender);
    void FormDestroy(QObject* sender);
    void FormResize(QObject* sender);
    void ThreadTimer1Timer(QObject* sender);
    void MsTimer1Timer(QObject* sender);
    // What the timers' threads have handed over and this window's thread has not yet run.
    bool HandedOverPending() const { return tickHandOver_.Pending() || clockHandOver_.Pending(); }
    void TriStateBtn1Click(QObject* sender);
    void ReStartCheckBoxClick(QObject* sender);
    // Checks or unchecks the ReStart box with its captions and hints, but without its spoken
    // hint: for a resume or stop asked from outside, whose click speaks for itself.
    void SetReStartQuietly(bool checked);
    void TrackBarVolumeChange(QObject* sender);
    void CheckBoxMuteClick(QObject* sender);
    void MixerControlChange(QObject* sender, TMixerDev* dev, TMixerItem* item, TMixerCtrl* ctrl);
    void T1Click(QObject* sender);
    void X1Click(QObject* sender);
    void H1Click(QObject* sender);
    void C1Click(QObject* sender);
    void K1Click(QObject* sender);
    // The tray icon's callback message: the mouse message in lParam.
    void TrayMessage(intptr_t lParam);
    // Out of the tray or the minimised state, to the front, as the left click does; with the
    // desktop's token for the raise a later launch brought along (Wayland's xdg-activation
    // token, X11's startup id).
    void BringToFront(const QByteArray& activationToken = {});
    // Out of sight: into the tray, or minimised where there is no tray host.
    void PutOutOfSight();

    // The process ends now without destroying the window (its display connection is gone):
    // the shutdown steps that reach beyond the program, writing the settings and giving the
    // user's master volume back, each once (a shutdown under way keeps what it has done) and
    // without a box.
    void FormEndWithoutDisplay();

    // True once the window is up and its volume and mute have reached the mixer.
    bool MixerTakenOver() const { return !mixerHeld_; }

    // One second of the countdown, on this thread. Public so that tests can drive it.
    void Tick();
    // Where the program lives (the settings file and the help lie beside it); empty means the
    // running executable. Tests point it into a folder of their own.
    static inline QString ExecutablePath;
    // The speech library's name.
    static inline QString SpeechLibrary = QString::fromLatin1(Paths::kSpeechLibrary);
    // Where the status clock takes the time of day. Tests put a fixed clock in place.
    class TTimeOfDay {
    public:
        virtual ~TTimeOfDay() = default;
        virtual QTime Now() = 0;
    };
    // Puts 'clock' in place (null: the system's) and returns the one it replaces.
    TTimeOfDay* SetTimeOfDay(TTimeOfDay* clock);

    // The status bar's panel texts.
    QString PanelText(int index) const;

signals:
    // The countdown moved: a tick, a start, pause, resume or stop, its end.
    void CountdownChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void RunHandedTicks();
    void RunClockSecond();

private:
    // The stored form.
    void ReadStoredForm();
    void RegisterComponentClasses();
    static QSlider* MakeTrackBar(QWidget* parent);
    QStatusBar* MakeStatusBar(const QJsonObject& stored);
    QMenuBar* MakeMainMenu(const QJsonObject& stored);
    void BindEvents();
    void ApplyStoredWindowSettings();
    void SizeToStoredClientArea();
    void ApplyStoredTabOrder();
    void WidenCheckBoxes();
    void SetTitleBarButtons(bool minimisable);

    // The steps of start-up and shutdown.
    void CentreAndSizeWindow();
    void TakeUsersMasterSettings();
    void GiveBackUsersMasterSettings();
    void ToggleMuteOnAndOff();
    static QFileInfo Executable();
    static QString SettingsFilePath();
    void ReadSettings();
    void WriteSettings();
    void ApplyStoredVolumeAndMute();
    void ApplyPanelToMixer();
    void WriteSettingsOnce();
    void GiveBackOnce();
    void LoadSpeech();
    void AddTrayIcon();
    void RemoveTrayIcon();

    // Tray residence.
    void ApplyTrayResidence();
    void FollowTrayHost();
    void HideToTray();
    // The end made visible where the window could not be raised.
    void AskForAttention();
    void NotifyEnd();

    // The status clock.
    void RefreshStatusBar();
    void ShowElapsedTime();
    void KeepClockOnTheSecond();
    void ClockOnTheSecond();
    QTime TimeOfDay() const;
    int ClockMsec() const;

    void Speak(const QString& text);
    void ShowReStartChoice();
    void SetTicking(bool on);
    void RestTextCursor(bool rest);
    void EndOfCountdown();
    void ShowHelpTopic(int helpContext);

    TFormReader form_;
    TStatusPanel* panels_[3] = {};
    NOTIFYICONDATAA trayIcon_;
    // The hidden window the tray icon's clicks are posted to.
    HWND trayWindow_ = 0;
    bool trayIconAdded_ = false;
    // Hidden means hidden in the tray; without a tray host the window minimises instead.
    bool residesInTray_ = false;
    // Counts the ThreadTimer1 switches: a tick signalled before the latest switch is stale.
    std::atomic<unsigned> tickGeneration_{0};
    // Ticks handed over and not yet run: the switch they were signalled under in the upper
    // half, how many in the lower.
    std::atomic<uint64_t> ticksHanded_{0};
    THandOver tickHandOver_{[this] { RunHandedTicks(); }};
    THandOver clockHandOver_{[this] { RunClockSecond(); }};
    std::atomic<TTimeOfDay*> timeOfDay_{nullptr};
    std::atomic<int> clockTickMsec_{0};  // how far past its second the last clock tick came
    int cursorFlashTime_ = -1;           // the user's, while the text cursor rests; -1 otherwise
    QTimer clockAlign_;                  // wakes on the next second to start the clock there
    bool destroyed_ = false;
    // The stored place: where the desktop does not let the program read its window's place,
    // it is written back as it was read.
    QPoint storedPlace_;
    TDesktopNotification* endNotice_ = nullptr;
    // Until the window is up the panel's moves stay off the mixer: a start-up that hangs or
    // fails before then leaves the user's volume and mute as they were.
    bool mixerHeld_ = true;
    bool takeOverQueued_ = false;
    bool mixerWritten_ = false;  // the panel has written to the mixer: shutdown puts back
    bool settingsWriteBegun_ = false;
    bool giveBackBegun_ = false;
    bool volumeDragFailed_ = false;  // a write of the slider's present drag has failed
};
