#pragma once
// A text label whose background shows one of three states: off, on, or blinking. The
// blinking is done by the lamp's own flicker driver, whose writes pass the state rule.

#include <QLabel>
#include <array>
#include <QPixmap>
#include <memory>
#include <optional>

#include "controls/DigitGlyphs.h"
#include "controls/Flicker.h"
#include "controls/Graphics.h"
#include "controls/TriState.h"
#include "platform/Component.h"
#include "platform/shell/ServerFace.h"

// The tri-state lamp's own driver: its colour reads and writes go through the lamp's
// state rule instead of straight to the colour.
class TTriStateLampFlicker : public TFlicker {
    Q_OBJECT

public:
    explicit TTriStateLampFlicker(QObject* owner = nullptr);
    ~TTriStateLampFlicker() override;

protected:
    TColor ReadCtrlColor() override;
    void WriteCtrlColor(TColor color) override;
};

class TTriStateLamp : public QLabel, public TComponentBase, private TTriStateFace {
    Q_OBJECT
    // Draws its own background: not a plain label for the flicker driver's stored rule.
    Q_CLASSINFO("PlainLabel", "false")
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(bool ShowAccelChar READ ShowAccelChar WRITE SetShowAccelChar)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(TriState::TTriState LampState READ LampState WRITE SetLampState)
    Q_PROPERTY(TColor OnColor READ OnColor WRITE SetOnColor)
    Q_PROPERTY(TColor OffColor READ OffColor WRITE SetOffColor)
    Q_PROPERTY(TColor BlinkColor READ BlinkColor WRITE SetBlinkColor)
    Q_PROPERTY(QString OnText READ OnText WRITE SetOnText)
    Q_PROPERTY(QString OffText READ OffText WRITE SetOffText)
    Q_PROPERTY(QString BlinkText READ BlinkText WRITE SetBlinkText)
    Q_PROPERTY(quint32 BlinkInterval READ BlinkInterval WRITE SetBlinkInterval)
    Q_PROPERTY(TColor OneShotColor READ OneShotColor WRITE SetOneShotColor)
    Q_PROPERTY(bool OneShotEnabled READ OneShotEnabled WRITE SetOneShotEnabled)
    Q_PROPERTY(quint32 OneShotInterval READ OneShotInterval WRITE SetOneShotInterval)
    Q_PROPERTY(bool SynchroBlink READ SynchroBlink WRITE SetSynchroBlink)

public:
    explicit TTriStateLamp(QWidget* parent = nullptr);
    ~TTriStateLamp() override;

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    // Fits the label to its caption, unless a layout places it.
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);
    // "&" marks the caption's access key (drawn underlined) and "&&" is a literal "&";
    // switched off, every "&" is drawn as written.
    bool ShowAccelChar() const { return showAccelChar_; }
    void SetShowAccelChar(bool show);
    bool WordWrap() const { return wordWrap(); }
    void SetWordWrap(bool wrap);
    void Loaded() override;
    // The caption as drawn, access-key marks left out.
    QSize sizeHint() const override;

    TTriState LampState() const { return lampState_; }
    void SetLampState(TTriState state);
    TColor OnColor() const { return onColor_; }
    void SetOnColor(TColor color);
    TColor OffColor() const { return driver_->StdColor(); }
    void SetOffColor(TColor color);
    TColor BlinkColor() const { return driver_->FlickerColor(); }
    void SetBlinkColor(TColor color) { driver_->SetFlickerColor(color); }
    QString OnText() const { return onText_; }
    void SetOnText(const QString& text);
    QString OffText() const { return offText_; }
    void SetOffText(const QString& text);
    QString BlinkText() const { return blinkText_; }
    void SetBlinkText(const QString& text);
    quint32 BlinkInterval() const { return driver_->FlickerInterval(); }
    void SetBlinkInterval(quint32 ms) { driver_->SetFlickerInterval(ms); }
    TColor OneShotColor() const { return driver_->OneShotColor(); }
    void SetOneShotColor(TColor color) { driver_->SetOneShotColor(color); }
    bool OneShotEnabled() const { return driver_->OneShotEnabled(); }
    void SetOneShotEnabled(bool enabled) { driver_->SetOneShotEnabled(enabled); }
    quint32 OneShotInterval() const { return driver_->OneShotInterval(); }
    void SetOneShotInterval(quint32 ms) { driver_->SetOneShotInterval(ms); }
    bool SynchroBlink() const { return driver_->SynchroFlicker(); }
    void SetSynchroBlink(bool synchro) { driver_->SetSynchroFlicker(synchro); }

    // The background colour shown now; owned by the state rule, so not a property.
    TColor Color() const { return color_; }
    // The colour rule: every colour the driver wants to show, and the lamp's own
    // re-evaluations, end here; it may accept, replace or refuse the colour.
    void ApplyLampColor(TColor color);
    TTriStateLampFlicker* Driver() const { return driver_; }
    // The face kept on the X server, while it is (null through the backing store).
    const TServerFace* ServerFace() const { return serverFace_.get(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QPaintEngine* paintEngine() const override;

private:
    TTriState FaceState() const override { return lampState_; }
    TColor FaceOnColor() const override { return onColor_; }
    TColor FaceOffColor() const override { return OffColor(); }
    TColor FaceBlinkColor() const override { return BlinkColor(); }
    TColor FaceOneShotColor() const override { return OneShotColor(); }
    QString FaceText(TTriState state) const override;
    bool FaceBlinking() const override { return driver_->FlickerEnabled(); }
    bool FaceFlashing() const override { return driver_->OneShotEnabled(); }
    void FaceSetCaption(const QString& caption) override { SetCaption(caption); }
    void FaceSetColor(TColor color) override { SetColor(color); }
    void FaceSyncBlink() override { SyncBlink(); }
    void SyncBlink();
    void SetColor(TColor color);
    void SetTextOf(QString& field, const QString& text);
    void FitToCaption();
    // The colour the caption is drawn in.
    QColor CaptionColour() const;
    // How the caption is laid out and drawn, and where.
    int CaptionFlags() const;
    // Whether the style underlines the access key; asked again after a change of the look.
    bool UnderlinesAccessKey() const;
    // Whether the caption's colour is a plain colour, as asked again after a change of the look.
    bool SolidInk() const;
    // Whether the digits are drawn for the lamp's font and device now.
    bool DigitsReady() const;
    // Something the face is drawn with may have changed: what is kept from it is asked again.
    void LookChanged() { ++lookGeneration_; }
    QRect CaptionArea() const;
    // Whether the label shows its text as plain text (no rich text, no picture).
    bool PlainCaption() const;
    // Whether a caption is composed from the digit pixmaps rather than drawn as text.
    bool DrawsDigits(const QString& caption) const;
    // What must be repainted when the caption changes, when only some digits need it.
    std::optional<QRect> ChangedDigits(const QString& before, const QString& after) const;
    // Paints the face (background and caption) into 'painter', at least where 'exposed' says.
    void PaintFace(QPainter& painter, const QRect& exposed);
    // On an X display the face is kept on the server: a blink is then a copy the server
    // makes instead of the whole face sent through the socket.
    void UseServerFace(bool use);
    bool WantsServerFace() const;
    // Shows 'exposed' of the face on the server.
    void ShowOnServer(const QRegion& exposed);
    // Shows 'exposed' of the face on the server where it can be shown from the pictures
    // already there; false, having shown nothing, where it cannot.
    bool ShowKeptOnServer(const QRect& exposed);
    // A caption of digits as cells on the face now, laid out in 'area' by 'flags', in 'cells'.
    bool DigitCells(const QString& caption, const QRect& area, int flags,
                    TServerFace::Cells& cells) const;
    // Shows a change of the face in 'part': on the server, once the pass of the event loop
    // ends, where its pictures are kept there; otherwise through a repaint.
    void ShowChange(const QRect& part);
    bool ShowsChangesOnServer() const;

    TTriState lampState_ = tsOff;
    TColor onColor_ = clAqua;
    QString onText_;
    QString offText_;
    QString blinkText_;
    TTriStateLampFlicker* driver_ = nullptr;
    TColor color_ = clBtnFace;
    bool autoSize_ = true;
    bool transparent_ = false;
    bool showAccelChar_ = true;
    // The caption as last drawn, and what it was drawn with.
    struct CaptionImage {
        QString text;
        QFont font;
        QColor colour;
        QSize size;
        QRect area;
        int flags = 0;
        qreal ratio = 0;
        bool operator==(const CaptionImage&) const = default;
    };
    CaptionImage captionKey_;
    // The caption colours last chosen for a face and the palette's colour: a blink asks for
    // the same few again and again, and each choice weighs their contrast.
    struct CaptionChoice {
        TColor face{};
        QColor preferred;
        QColor chosen;
    };
    mutable std::array<CaptionChoice, 3> captionChoices_{};
    QPixmap captionPixmap_;
    TDigitGlyphs digits_;
    // Everything but the colour and the caption that the server's pictures were drawn with.
    struct FaceStyle {
        QFont font;
        QPalette palette;
        QSize size;
        QRect area;
        int flags = 0;
        qreal ratio = 0;
        bool enabled = false;
        bool operator==(const FaceStyle&) const = default;
    };
    FaceStyle faceStyle_;
    // Counts the changes of what the face is drawn with that the lamp is told of (font,
    // palette, style, size, screen, activation, its own settings); what is kept from the look
    // is valid for one count. The alignment and word wrap, set without telling the lamp, are
    // kept beside the count the server's pictures were drawn at.
    unsigned lookGeneration_ = 1;
    unsigned faceGeneration_ = 0;
    struct Placing {
        Qt::Alignment alignment;
        bool wordWrap = false;
        int margin = 0;
        bool operator==(const Placing&) const = default;
    };
    Placing Placed() const { return {alignment(), wordWrap(), margin()}; }
    Placing facePlacing_;
    mutable unsigned hintGeneration_ = 0;
    mutable bool underlines_ = true;
    mutable unsigned inkGeneration_ = 0;
    mutable bool solidInk_ = false;
    mutable unsigned digitsGeneration_ = 0;
    std::unique_ptr<TServerFace> serverFace_;
    // Shown without a face: one is made once the lamp has been painted as any widget.
    bool faceAfterPaint_ = false;
};
