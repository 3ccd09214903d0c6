#pragma once
// A push button that paints its whole face: a face colour of its own, a bevel of a chosen
// form and width, and a caption that a chosen character splits into lines.

#include <QPushButton>

#include "controls/Graphics.h"
#include "platform/Component.h"

class QPainter;

namespace ColorBtn {
Q_NAMESPACE
enum TColorBtnBevel : quint8 { cbStd, cbLowered, cbRaised };
Q_ENUM_NS(TColorBtnBevel)
}  // namespace ColorBtn
using ColorBtn::cbLowered;
using ColorBtn::cbRaised;
using ColorBtn::cbStd;
using ColorBtn::TColorBtnBevel;

// Item state bits of a face drawing.
enum TOwnerDrawState : unsigned { odsSelected = 0x0001, odsFocus = 0x0010 };

class TColorBtn : public QPushButton, public TComponentBase {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(ColorBtn::TColorBtnBevel BevelStyle READ BevelStyle WRITE SetBevelStyle)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE SetBevelWidth)
    Q_PROPERTY(QChar CaptionSeparator READ CaptionSeparator WRITE SetCaptionSeparator)
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)

public:
    explicit TColorBtn(QWidget* parent = nullptr);
    ~TColorBtn() override;

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    TColorBtnBevel BevelStyle() const { return bevelStyle_; }
    void SetBevelStyle(TColorBtnBevel style);
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int width);
    // QChar() means none.
    QChar CaptionSeparator() const { return captionSeparator_; }
    void SetCaptionSeparator(QChar separator);
    TColor Color() const { return color_; }
    virtual void SetColor(TColor color);

    // The button is its window's active button: it has the focus, or the focus is on a
    // control that is not a push button and this is the window's default button.
    bool IsActive() const { return isActive_; }

    // The click handler, run by Click.
    void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }
    // What a mouse click or a keyboard activation does; ends by running the click handler.
    virtual void Click();

    // Paints the face into rect; state holds odsSelected (pressed) and odsFocus.
    virtual void DrawFace(QPainter& canvas, QRect rect, unsigned state);
    // Paints the caption into rect, moved d pixels right and down.
    void DrawCaption(QPainter& canvas, QRect rect, int d);
    // Where DrawCaption puts the text: rect less a pixel at each side, cut to the text's
    // height and centred, the odd pixel going to the bottom margin.
    QRect CaptionRect(QPainter& canvas, QRect rect, const QString& text) const;
    // The caption as drawn: the separator turned into line breaks.
    QString CaptionLines() const;

signals:
    // The caption was set to another text.
    void CaptionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Base colour setter: store if different, repaint.
    void SetPlainColor(TColor color);
    // The active-button notification.
    void SetIsActive(bool active);

private:
    void FocusChanged(QWidget* old, QWidget* now);
    static void FrameRect(QPainter& canvas, QRect rect, TColor color);
    static void DrawBevelRing(QPainter& canvas, QRect ring, TColor topLeft, TColor bottomRight);
    static void DrawFocusRect(QPainter& canvas, QRect rect, TColor background);

    TColorBtnBevel bevelStyle_ = cbStd;
    int bevelWidth_ = 2;
    QChar captionSeparator_;
    TColor color_ = clBtnFace;
    bool isActive_ = false;
    TNotifyEvent onClick_;
};
