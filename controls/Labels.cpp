#include "controls/Labels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <utility>

// ---- TTriStateLampFlicker ----

TTriStateLampFlicker::TTriStateLampFlicker(QObject* owner) : TFlicker(owner) {}

TTriStateLampFlicker::~TTriStateLampFlicker() { SwitchOff(); }

TColor TTriStateLampFlicker::ReadCtrlColor() {
    if (auto* lamp = qobject_cast<TTriStateLamp*>(FlickerCtrl())) return lamp->Color();
    return TFlicker::ReadCtrlColor();
}

void TTriStateLampFlicker::WriteCtrlColor(TColor color) {
    if (auto* lamp = qobject_cast<TTriStateLamp*>(FlickerCtrl()))
        lamp->ApplyLampColor(color);
    else
        TFlicker::WriteCtrlColor(color);
}

// ---- TTriStateLamp ----

namespace {

// What a screen reader is told of a lamp: a status indicator, named by what it stands for
// (its accessible name, or else its hint) followed by what it shows now.
class TLampAccessible : public QAccessibleWidget {
public:
    explicit TLampAccessible(TTriStateLamp* lamp)
        : QAccessibleWidget(lamp, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        const auto* lamp = static_cast<const TTriStateLamp*>(widget());
        if (t == QAccessible::Value) return lamp->Caption();
        // Only what was set as one: the hint is already in the name.
        if (t == QAccessible::Description) return lamp->accessibleDescription();
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        const QString label =
            lamp->accessibleName().isEmpty() ? lamp->toolTip() : lamp->accessibleName();
        if (label.isEmpty() || lamp->Caption().isEmpty()) return label + lamp->Caption();
        return label + u' ' + lamp->Caption();
    }
};

QAccessibleInterface* LampAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(TTriStateLamp::staticMetaObject.className())) return nullptr;
    return new TLampAccessible(static_cast<TTriStateLamp*>(object));
}

}  // namespace

TTriStateLamp::TTriStateLamp(QWidget* parent) : QLabel(parent), TComponentBase(this) {
    static const bool accessible = (QAccessible::installFactory(&LampAccessible), true);
    (void)accessible;
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    driver_ = new TTriStateLampFlicker(this);
    driver_->SetFlickerCtrl(this);
    driver_->SetFlickerColor(clYellow);
    driver_->SetOneShotColor(clWhite);
    SetOffColor(clBtnFace);
}

TTriStateLamp::~TTriStateLamp() {
    Destroying();
    // The driver goes first: its switch-off writes the off colour back through the rule.
    delete driver_;
    driver_ = nullptr;
}

void TTriStateLamp::SetCaption(const QString& caption) {
    if (caption == text()) return;
    if (const std::optional<QRect> changed = ChangedDigits(text(), caption)) {
        // QLabel repaints its whole face for a new text; a countdown's second changes one
        // or two digits. Its request is held back by the attribute alone: setUpdatesEnabled()
        // would repaint everything when switched back on.
        const bool held = testAttribute(Qt::WA_UpdatesDisabled);
        setAttribute(Qt::WA_UpdatesDisabled, true);
        setText(caption);
        setAttribute(Qt::WA_UpdatesDisabled, held);
        ShowChange(*changed);
    } else {
        setText(caption);
    }
    FitToCaption();
    // The name carries the caption.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void TTriStateLamp::SetAutoSize(bool autoSize) {
    if (autoSize_ == autoSize) return;
    autoSize_ = autoSize;
    FitToCaption();
}

void TTriStateLamp::Loaded() {
    TComponentBase::Loaded();
    FitToCaption();
}

void TTriStateLamp::FitToCaption() {
    const bool placedByLayout = parentWidget() && parentWidget()->layout();
    if (autoSize_ && !placedByLayout && !IsLoading()) adjustSize();
}

void TTriStateLamp::SetTransparent(bool transparent) {
    if (transparent_ == transparent) return;
    transparent_ = transparent;
    LookChanged();
    // The parent's background shows through: only the backing store has it.
    UseServerFace(WantsServerFace() && isVisible());
    update();
}

void TTriStateLamp::SetShowAccelChar(bool show) {
    if (showAccelChar_ == show) return;
    showAccelChar_ = show;
    LookChanged();
    updateGeometry();
    FitToCaption();
    update();
}

void TTriStateLamp::SetWordWrap(bool wrap) {
    if (wordWrap() == wrap) return;
    setWordWrap(wrap);
    LookChanged();
    FitToCaption();
    update();
}

int TTriStateLamp::CaptionFlags() const {
    int flags = int(QStyle::visualAlignment(layoutDirection(), alignment()));
    if (wordWrap()) flags |= Qt::TextWordWrap;
    if (showAccelChar_) {
        flags |= Qt::TextShowMnemonic;
        if (!UnderlinesAccessKey()) flags |= Qt::TextHideMnemonic;
    }
    return flags;
}

bool TTriStateLamp::UnderlinesAccessKey() const {
    if (hintGeneration_ != lookGeneration_) {
        QStyleOption option;
        option.initFrom(this);
        underlines_ = style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this);
        hintGeneration_ = lookGeneration_;
    }
    return underlines_;
}

bool TTriStateLamp::SolidInk() const {
    if (inkGeneration_ != lookGeneration_) {
        solidInk_ = palette().brush(foregroundRole()).style() == Qt::SolidPattern;
        inkGeneration_ = lookGeneration_;
    }
    return solidInk_;
}

bool TTriStateLamp::DigitsReady() const {
    // Only a yes is kept: the digits are drawn for a new font when the face is next painted.
    if (digitsGeneration_ == lookGeneration_) return true;
    if (!digits_.PreparedFor(font(), *this)) return false;
    digitsGeneration_ = lookGeneration_;
    return true;
}

bool TTriStateLamp::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
    case QEvent::Resize:
    case QEvent::ScreenChangeInternal:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        LookChanged();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

QRect TTriStateLamp::CaptionArea() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

// On its own face the caption takes a colour that stands out from it; on the parent's
// background (transparent) it keeps the palette's.
QColor TTriStateLamp::CaptionColour() const {
    const QColor text = palette().color(foregroundRole());
    if (transparent_ || !isEnabled()) return text;
    for (size_t i = 0; i < captionChoices_.size(); ++i) {
        const CaptionChoice& c = captionChoices_[i];
        if (c.chosen.isValid() && c.face == color_ && c.preferred == text) {
            std::rotate(captionChoices_.begin(), captionChoices_.begin() + i,
                        captionChoices_.begin() + i + 1);
            return captionChoices_.front().chosen;
        }
    }
    std::rotate(captionChoices_.rbegin(), captionChoices_.rbegin() + 1, captionChoices_.rend());
    captionChoices_.front() = {color_, text, CaptionColorFor(color_, text)};
    return captionChoices_.front().chosen;
}

bool TTriStateLamp::PlainCaption() const {
    // A label's text and its picture replace each other: one with a text shows no picture.
    return textFormat() == Qt::PlainText && (!text().isEmpty() || pixmap().isNull());
}

bool TTriStateLamp::DrawsDigits(const QString& caption) const {
    // A disabled caption may be etched or dithered by the style: that is left to the style.
    return TDigitGlyphs::Covers(caption) && PlainCaption() && isEnabled() && SolidInk() &&
           (!wordWrap() || digits_.Fits(caption, CaptionArea()));
}

std::optional<QRect> TTriStateLamp::ChangedDigits(const QString& before,
                                                  const QString& after) const {
    if (!DigitsReady() || !DrawsDigits(before) || !DrawsDigits(after))
        return std::nullopt;
    return digits_.Changed(before, after, CaptionArea(), CaptionFlags());
}

QSize TTriStateLamp::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    if (!showAccelChar_ || textFormat() != Qt::PlainText || !text().contains(u'&')) return hint;
    // QLabel measures the caption as written: take off what the access-key marks add.
    const int mnemonic = Qt::TextShowMnemonic | Qt::TextHideMnemonic;
    const int flags = CaptionFlags() & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const QRect bounds(0, 0, 2000, 2000);
    const QFontMetrics metrics = fontMetrics();
    hint += metrics.boundingRect(bounds, flags, text()).size() -
            metrics.boundingRect(bounds, flags & ~mnemonic, text()).size();
    return hint;
}

QString TTriStateLamp::FaceText(TTriState state) const {
    return state == tsOn ? onText_ : state == tsBlink ? blinkText_ : offText_;
}

void TTriStateLamp::SetColor(TColor color) {
    if (color_ == color) return;
    color_ = color;
    ShowChange(rect());
}

bool TTriStateLamp::ShowsChangesOnServer() const {
    return serverFace_ && isVisible() && updatesEnabled() && PlainCaption();
}

// A blink, or a second of a countdown, is then copies the server makes from what it holds,
// without Qt's repaint manager and a paint event; a tick's new caption and the blink it takes
// with it are shown together.
void TTriStateLamp::ShowChange(const QRect& part) {
    if (!ShowsChangesOnServer()) {
        update(part);
        return;
    }
    serverFace_->ShowChangeAtPassEnd(part);
}

void TTriStateLamp::SyncBlink() {
    if (IsLampActive() && !CanBlink() && lampState_ == tsBlink) lampState_ = tsOff;
    const bool blink = lampState_ == tsBlink;
    if (IsLampActive() && blink && HasTexts()) SetCaption(blinkText_);
    driver_->SetFlickerEnabled(blink);
}

void TTriStateLamp::ApplyLampColor(TColor c) {
    if (!IsLampActive()) {
        // The state still drives the blinking.
        SyncBlink();
        SetColor(c);
        return;
    }
    ApplyTriStateColor(*this, c);
}

void TTriStateLamp::SetLampState(TTriState state) {
    if (state == lampState_ || !AcceptsState(state)) return;
    lampState_ = state;
    ApplyLampColor(color_);
}

void TTriStateLamp::SetOnColor(TColor color) {
    if (onColor_ == color) return;
    onColor_ = color;
    SyncBlink();
    ApplyLampColor(color_);
}

void TTriStateLamp::SetOffColor(TColor color) {
    if (OffColor() == color) return;
    driver_->SetStdColor(color);
    SyncBlink();
    ApplyLampColor(color_);
}

void TTriStateLamp::SetTextOf(QString& field, const QString& text) {
    if (field == text) return;
    field = text;
    SyncBlink();
    ApplyLampColor(color_);
}

void TTriStateLamp::SetOnText(const QString& text) { SetTextOf(onText_, text); }
void TTriStateLamp::SetOffText(const QString& text) { SetTextOf(offText_, text); }
void TTriStateLamp::SetBlinkText(const QString& text) { SetTextOf(blinkText_, text); }

bool TTriStateLamp::WantsServerFace() const {
    return !transparent_ && QGuiApplication::platformName() == QLatin1String("xcb");
}

void TTriStateLamp::UseServerFace(bool use) {
    if (TServerFace::Switch(this, serverFace_, use)) {
        faceStyle_ = {};
        faceGeneration_ = 0;
        serverFace_->ShowKeptChangesBy([this](const QRect& part) {
            return ShowsChangesOnServer() && ShowKeptOnServer(part);
        });
    }
}

void TTriStateLamp::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // The face is made after the lamp's first paint (TServerFace::MakeAfterPaint).
    if (!WantsServerFace())
        UseServerFace(false);
    else if (!serverFace_)
        faceAfterPaint_ = true;
}

QPaintEngine* TTriStateLamp::paintEngine() const {
    return serverFace_ ? nullptr : QLabel::paintEngine();
}

void TTriStateLamp::paintEvent(QPaintEvent* event) {
    // A style whose answer changes with the session's state asks for a repaint: taken then.
    if (showAccelChar_ && hintGeneration_ == lookGeneration_) {
        QStyleOption option;
        option.initFrom(this);
        if (bool(style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this)) != underlines_)
            LookChanged();
    }
    // A picture of the widget (grab, render) is painted through a painter as ever.
    if (serverFace_ && !redirected(nullptr)) {
        if (PlainCaption()) {
            ShowOnServer(event->region());
            serverFace_->ShownByPaint(event->region());
            return;
        }
        // Rich text and pictures are Qt's own label's to draw.
        UseServerFace(false);
        return;
    }
    TServerFace::MakeAfterPaint(this, faceAfterPaint_,
                                [this] { UseServerFace(WantsServerFace()); });
    if (textFormat() != Qt::PlainText || !pixmap().isNull()) {
        if (!transparent_) {
            QPainter painter(this);
            painter.fillRect(rect(), ToQColor(color_));
        }
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    PaintFace(painter, event->rect());
}

bool TTriStateLamp::ShowKeptOnServer(const QRect& exposed) {
    const uint64_t look = uint32_t(color_.Value());
    // Shown from the server's pictures only while nothing they were drawn with has changed
    // since: the lamp's size and pixel ratio the face checks itself.
    if (faceGeneration_ != lookGeneration_ || !(Placed() == facePlacing_)) return false;
    // A blink back to a look that holds the caption already is one copy.
    if (serverFace_->Holds(look, text())) return serverFace_->ShowKept(look, text(), exposed, {});
    if (!DrawsDigits(text()) || !DigitsReady()) return false;
    const struct {
        QRect area;
        int flags;
    } placing{CaptionArea(), CaptionFlags()};
    return serverFace_->ShowKept(
        look, text(), exposed,
        {[this, &placing](const QString& caption, TServerFace::Cells& cells) {
             return DigitCells(caption, placing.area, placing.flags, cells);
         },
         {}, digits_.PictureSizes(), digits_.Drawings()});
}

void TTriStateLamp::ShowOnServer(const QRegion& exposed) {
    const uint64_t look = uint32_t(color_.Value());
    const FaceStyle style{font(),         palette(),           size(),     CaptionArea(),
                          CaptionFlags(), devicePixelRatioF(), isEnabled()};
    if (!(style == faceStyle_)) {
        faceStyle_ = style;
        serverFace_->Forget();
    }
    faceGeneration_ = lookGeneration_;
    facePlacing_ = Placed();
    // A caption of digits is kept as cells: its characters' pictures on this look's colour
    // are copied where the digits change, unless a picture may reach into its neighbour's.
    TServerFace::CellSource cells;
    if (DrawsDigits(text())) {
        const QColor colour = CaptionColour();
        digits_.Prepare(style.font, colour, *this);
        cells.sizes = digits_.PictureSizes();
        cells.sizesKey = digits_.Drawings();
        cells.layout = [this, &style](const QString& caption, TServerFace::Cells& laid) {
            return DigitCells(caption, style.area, style.flags, laid);
        };
        cells.paint = [this, colour](QPainter& painter, int picture) {
            const QPixmap pixmap = digits_.PictureOf(picture, colour);
            if (!pixmap.isNull())
                painter.drawPixmap(QRect(QPoint(), pixmap.size()), pixmap, pixmap.rect());
        };
    }
    serverFace_->Show(
        look, text(), exposed,
        [this](const QString& before) -> std::optional<QRegion> {
            if (const std::optional<QRect> changed = ChangedDigits(before, text())) return *changed;
            return std::nullopt;
        },
        [this](QPainter& painter, const QRect& part) { PaintFace(painter, part); }, cells);
}

bool TTriStateLamp::DigitCells(const QString& caption, const QRect& area, int flags,
                               TServerFace::Cells& cells) const {
    if (!DrawsDigits(caption)) return false;
    const TDigitGlyphs::Layout& laid = digits_.LayoutOf(caption, area, flags);
    if (!laid.separate) return false;
    cells.background = ToQColor(color_);
    cells.places.assign(laid.places.begin(), laid.places.end());
    cells.pictures.resize(size_t(caption.size()));
    for (qsizetype i = 0; i < caption.size(); ++i)
        cells.pictures[size_t(i)] = TDigitGlyphs::IndexOf(caption[i]);
    return true;
}

void TTriStateLamp::PaintFace(QPainter& painter, const QRect& exposed) {
    if (!transparent_) painter.fillRect(rect(), ToQColor(color_));
    const QRect area = CaptionArea();
    const QColor colour = CaptionColour();
    QPalette ink = palette();
    if (colour != ink.color(foregroundRole())) ink.setColor(foregroundRole(), colour);
    if (DrawsDigits(text())) {
        digits_.Prepare(font(), colour, *this);
        if (DrawsDigits(text())) {
            captionKey_ = {};
            captionPixmap_ = QPixmap();
            digits_.Draw(painter, colour, text(), area, CaptionFlags(), exposed);
            return;
        }
    }
    // Blinking repaints the background several times a second while the caption changes
    // once a second at most: draw the caption once into an image and lay that on the
    // background, rather than shaping and filling a large text at every repaint.
    const CaptionImage key{
        text(), font(), colour, size(), area, CaptionFlags(), devicePixelRatioF()};
    if (!(key == captionKey_)) {
        captionKey_ = key;
        captionPixmap_ = QPixmap(size() * key.ratio);
        captionPixmap_.setDevicePixelRatio(key.ratio);
        captionPixmap_.fill(Qt::transparent);
        QPainter text(&captionPixmap_);
        text.setFont(font());
        style()->drawItemText(&text, area, key.flags, ink, isEnabled(), this->text(),
                              foregroundRole());
    }
    painter.drawPixmap(0, 0, captionPixmap_);
}
