#include "platform/shell/ComCtrls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextLine>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// A screen reader reads a panel as a text: its accessible name if it has one, else its text.
// The text changes every second; so does the name, and each change is reported.
class TStatusPanelAccessible : public QAccessibleWidget {
public:
    explicit TStatusPanelAccessible(TStatusPanel* panel)
        : QAccessibleWidget(panel, QAccessible::StaticText) {}

    // A panel that never shows anything is only room.
    QAccessible::Role role() const override {
        const auto* panel = static_cast<const TStatusPanel*>(widget());
        const bool empty = panel->Text().isEmpty() && panel->accessibleName().isEmpty();
        return empty ? QAccessible::Whitespace : QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override {
        const auto* panel = static_cast<const TStatusPanel*>(widget());
        if (t == QAccessible::Value) return panel->Text();
        if (t == QAccessible::Name && panel->accessibleName().isEmpty()) return panel->Text();
        return QAccessibleWidget::text(t);
    }
};

// Text that Qt's text drawing in a rectangle takes as it is: one line, no access-key marks,
// tabs or variants. Other text is left to the style.
bool PlainLine(const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar(0x9c) ||
               c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

QAccessibleInterface* StatusPanelAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(TStatusPanel::staticMetaObject.className())) return nullptr;
    return new TStatusPanelAccessible(static_cast<TStatusPanel*>(object));
}

}  // namespace

TStatusPanel::TStatusPanel(const QString& text, int width, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), text_(text), alignment_(alignment | Qt::AlignVCenter) {
    static const bool accessible = (QAccessible::installFactory(&StatusPanelAccessible), true);
    (void)accessible;
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

TStatusPanel::~TStatusPanel() = default;

void TStatusPanel::SetText(const QString& text) {
    if (text == text_) return;
    QRect changed = rect();
    // Hidden (the window in the tray), nothing is repainted: nothing to lay out or measure.
    if (!isVisible()) {
        line_.reset();
    } else {
        Line after = Lay(text);
        if (line_ && line_->text == text_ && line_->face == after.face)
            changed = ChangedPart(*line_, after);
        line_ = std::move(after);
    }
    changedFrom_ = text_;
    changedPart_ = changed;
    text_ = text;
    ShowChange(changed);
    emit TextChanged();
    if (QAccessible::isActive() && accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

const TStatusPanel::Face& TStatusPanel::CurrentFace() const {
    if (!faceTaken_) {
        face_ = {font(), logicalDpiX(), logicalDpiY(), layoutDirection()};
        faceTaken_ = true;
    }
    return face_;
}

bool TStatusPanel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::StyleChange:
    case QEvent::ScreenChangeInternal:
        faceTaken_ = false;
        ++lookGeneration_;
        break;
    case QEvent::Move:
        // The server moves a window with what it shows; what lies under it there differs (a
        // status bar's gradient).
        if (serverFace_) update();
        ++lookGeneration_;
        break;
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::Resize:
    case QEvent::ParentChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        ++lookGeneration_;
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// What lies under the panel is the status bar's and the window's: their changes are the
// look's too.
bool TStatusPanel::eventFilter(QObject* watched, QEvent* event) {
    if (!serverFace_ || (watched != parentWidget() && watched != window()))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // The status bar's background, under the panel, moved or was stretched with it; the
        // panel's own window keeps what it showed.
        if (watched == parentWidget()) update();
        ++lookGeneration_;
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        ++lookGeneration_;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

qreal TStatusPanel::Line::X(qsizetype index) const {
    if (composed) {
        const std::vector<qreal>& x = composed->x;
        return index < qsizetype(x.size()) ? x[size_t(index)] : advance;
    }
    return layout->lineCount() > 0 ? layout->lineAt(0).cursorToX(int(index)) : 0;
}

QGlyphRun TStatusPanel::Line::Run() const {
    // The pattern's glyphs, each of its digits the text's: a face maps a character to its
    // glyph alone, and the text's other characters are the pattern's.
    QGlyphRun run = composed->run;
    QList<quint32> glyphs = run.glyphIndexes();
    for (qsizetype i = 0; i < text.size() && i < glyphs.size(); ++i)
        if (text[i] >= u'0' && text[i] <= u'9')
            glyphs[i] = composed->digitGlyphs[text[i].unicode() - u'0'];
    run.setGlyphIndexes(glyphs);
    return run;
}

void TStatusPanel::Line::Draw(QPainter& painter, const QPointF& origin, const QRect& part) const {
    if (!composed) {
        if (layout->lineCount() > 0) layout->lineAt(0).draw(&painter, origin);
        return;
    }
    // A second's change repaints a digit or two: only the glyphs whose ink may reach into
    // the part are drawn, those within a line's height of it.
    const std::vector<qreal>& x = composed->x;
    const QGlyphRun run = Run();
    const qreal left = part.left() - origin.x() - height - 1;
    const qreal right = part.right() + 1 - origin.x() + height + 1;
    qsizetype first = 0, last = qsizetype(x.size());
    while (first < last && X(first + 1) < left) ++first;
    while (last > first && x[size_t(last - 1)] > right) --last;
    if (first == 0 && last == qsizetype(x.size())) {
        painter.drawGlyphRun(origin, run);
        return;
    }
    if (first == last) return;
    QGlyphRun some = run;
    some.setGlyphIndexes(run.glyphIndexes().mid(first, last - first));
    some.setPositions(run.positions().mid(first, last - first));
    painter.drawGlyphRun(origin, some);
}

// One line as wide as it needs; its height is the line's ascent plus descent.
TStatusPanel::Line TStatusPanel::Shape(const QString& text) const {
    Line line;
    line.text = text;
    line.face = CurrentFace();
    line.layout = std::make_shared<QTextLayout>(text, font(), this);
    QTextLayout& layout = *line.layout;
    QTextOption option;
    option.setTextDirection(line.face.direction);
    option.setAlignment(Qt::AlignLeft);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine shaped = layout.createLine();
    if (shaped.isValid()) {
        shaped.setLineWidth(0x01000000);
        shaped.setPosition(QPointF(0, 0));
        line.advance = shaped.horizontalAdvance();
        line.height = shaped.ascent() + shaped.descent();
        line.inkWidth = shaped.naturalTextWidth();
    }
    layout.endLayout();
    return line;
}

namespace {

// The shaped line's one run of glyphs, when it holds one glyph per character, each the face's
// own glyph for it: nothing substituted, joined or reordered.
std::optional<QGlyphRun> OneGlyphEach(const QTextLayout& layout, const QString& text) {
    if (layout.lineCount() != 1) return std::nullopt;
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1) return std::nullopt;
    const QList<quint32> glyphs = runs[0].glyphIndexes();
    if (glyphs.size() != text.size() || runs[0].positions().size() != text.size())
        return std::nullopt;
    if (runs[0].rawFont().glyphIndexesForString(text) != glyphs) return std::nullopt;
    return runs[0];
}

// Whether 'text' is 'pattern' with some of its "0"s other digits.
bool OfPattern(const QString& text, const QString& pattern) {
    if (text.size() != pattern.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != pattern[i] && !(pattern[i] == u'0' && c >= u'0' && c <= u'9')) return false;
    }
    return true;
}

// 'text' with its digits made "0".
QString PatternText(const QString& text) {
    QString pattern = text;
    for (QChar& c : pattern)
        if (c >= u'0' && c <= u'9') c = u'0';
    return pattern;
}

QString WithDigits(const QString& pattern, QChar digit) {
    QString text = pattern;
    for (QChar& c : text)
        if (c == u'0') c = digit;
    return text;
}

}  // namespace

// Shaping every ordered pair of digits: their places must be their advances added up.
bool TStatusPanel::DigitsKeepTheirPlaces(const Face& face) {
    if (pairsChecked_ == face) return pairsKeepPlaces_;
    pairsChecked_ = face;
    pairsKeepPlaces_ = false;
    QString pairs;
    for (char a = '0'; a <= '9'; ++a)
        for (char b = '0'; b <= '9'; ++b) pairs.append(QChar(a)).append(QChar(b));
    const Line shaped = Shape(pairs);
    const std::optional<QGlyphRun> run = OneGlyphEach(*shaped.layout, pairs);
    if (!run) return false;
    const QList<QPointF> positions = run->positions();
    const QList<QPointF> advances = run->rawFont().advancesForGlyphIndexes(run->glyphIndexes());
    for (qsizetype i = 0; i + 1 < positions.size(); ++i)
        if (positions[i + 1].x() - positions[i].x() != advances[i].x() ||
            positions[i + 1].y() != positions[i].y())
            return false;
    pairsKeepPlaces_ = true;
    return true;
}

// A pattern composes texts when it and each of its variants with one digit throughout are
// shaped one glyph per character, at the same places, and every pair of digits keeps its
// place too: then any digits in it stand where shaping would put them.
const TStatusPanel::Pattern& TStatusPanel::PatternOf(const QString& text, const Face& face) {
    const auto found = std::find_if(patterns_.begin(), patterns_.end(), [&](const Pattern& p) {
        return OfPattern(text, p.text) && p.face == face;
    });
    if (found != patterns_.end()) {
        std::rotate(patterns_.begin(), found, found + 1);
        return patterns_.front();
    }
    const QString pattern = PatternText(text);
    Pattern made{pattern, face, false, {}};
    const Line shaped = Shape(pattern);
    const std::optional<QGlyphRun> run = OneGlyphEach(*shaped.layout, pattern);
    bool composes = run.has_value() && face.direction == Qt::LeftToRight;
    const bool digits = pattern.contains(u'0');
    if (composes && digits) composes = DigitsKeepTheirPlaces(face);
    for (char d = '1'; composes && digits && d <= '9'; ++d) {
        const QString variant = WithDigits(pattern, QChar(d));
        const Line other = Shape(variant);
        const std::optional<QGlyphRun> otherRun = OneGlyphEach(*other.layout, variant);
        composes = otherRun && otherRun->positions() == run->positions() &&
                   other.advance == shaped.advance && other.inkWidth == shaped.inkWidth &&
                   other.height == shaped.height;
    }
    made.composes = composes;
    if (composes) {
        auto composition = std::make_shared<Composition>();
        composition->run = *run;
        for (const QPointF& p : run->positions()) composition->x.push_back(p.x());
        const QList<quint32> digitGlyphs =
            run->rawFont().glyphIndexesForString(QStringLiteral("0123456789"));
        made.composes = digitGlyphs.size() == 10;
        for (qsizetype d = 0; d < digitGlyphs.size() && d < 10; ++d)
            composition->digitGlyphs[size_t(d)] = digitGlyphs[d];
        made.line = shaped;
        made.line.layout.reset();
        made.line.composed = std::move(composition);
    }
    patterns_.insert(patterns_.begin(), std::move(made));
    // The clock's pattern and the elapsed time's; a third only while one of them changes.
    if (patterns_.size() > 2) patterns_.pop_back();
    return patterns_.front();
}

TStatusPanel::Line TStatusPanel::Lay(const QString& text) {
    if (text.isEmpty() || layoutDirection() != Qt::LeftToRight) return Shape(text);
    const Pattern& made = PatternOf(text, CurrentFace());
    if (!made.composes) return Shape(text);
    Line line = made.line;
    line.text = text;
    return line;
}

QRect TStatusPanel::TextArea() const { return rect().adjusted(2, 0, -2, 0); }

QPointF TStatusPanel::LineOrigin(const Line& line) const {
    const QRect area = TextArea();
    qreal x = area.x(), y = area.y();
    if (alignment_ & Qt::AlignRight)
        x += area.width() - line.advance;
    else if (alignment_ & Qt::AlignHCenter)
        x += (area.width() - line.advance) / 2;
    if (alignment_ & Qt::AlignBottom)
        y += area.height() - line.height;
    else if (alignment_ & Qt::AlignVCenter)
        y += (area.height() - line.height) / 2;
    return {x, y};
}

// A clock's second changes its last digits: where the two texts start at the same place and
// share their beginning, only what follows it is drawn differently. A glyph's ink may reach
// past its advance, and the last shared one may join the next: a margin of half a line's
// height on both sides takes them in.
QRect TStatusPanel::ChangedPart(const Line& before, const Line& after) const {
    const QString& old = before.text;
    const QString& now = after.text;
    qsizetype shared = 0;
    while (shared < old.size() && shared < now.size() && old[shared] == now[shared]) ++shared;
    // Centred or to the right, a text of another width moves as a whole.
    const bool samePlace = (alignment_ & Qt::AlignLeft) || before.advance == after.advance;
    if (shared == 0 || !samePlace || layoutDirection() != Qt::LeftToRight) return rect();
    const qreal x = LineOrigin(before).x();
    const qreal margin = std::max(before.height, after.height) / 2;
    const qreal left = x + before.X(shared) - margin;
    const qreal right = x + std::max(before.advance, after.advance) + margin;
    return QRectF(QPointF(left, 0), QPointF(right, height())).toAlignedRect() & rect();
}

QSize TStatusPanel::sizeHint() const { return {width(), fontMetrics().height() + 2}; }

bool TStatusPanel::ShowsChangesOnServer() const {
    return serverFace_ && isVisible() && updatesEnabled();
}

// A clock's second is then copies the server makes from what it holds, without Qt's repaint
// manager and a paint event.
void TStatusPanel::ShowChange(const QRect& part) {
    if (!ShowsChangesOnServer()) {
        update(part);
        return;
    }
    serverFace_->ShowChangeAtPassEnd(part);
}

void TStatusPanel::paintEvent(QPaintEvent* event) {
    // A picture of the widget (grab, render) is painted through a painter as ever.
    if (serverFace_ && !redirected(nullptr)) {
        ShowOnServer(event->region());
        serverFace_->ShownByPaint(event->region());
        return;
    }
    TServerFace::MakeAfterPaint(this, faceAfterPaint_, [this] { UseServerFace(true); });
    QPainter painter(this);
    PaintText(painter, event->rect());
}

void TStatusPanel::PaintText(QPainter& painter, const QRect& part) {
    if (!isEnabled() || !PlainLine(text_)) {
        style()->drawItemText(&painter, TextArea(), int(alignment_), palette(), isEnabled(), text_,
                              QPalette::WindowText);
        return;
    }
    if (text_.isEmpty()) return;
    if (!line_ || line_->text != text_ || !(line_->face == CurrentFace())) line_ = Lay(text_);
    // As the style draws an item's text: in the role's brush, clipped to the area only where
    // the text would go past it. The bounds are placed by the ink's width, the pen by the
    // advance.
    painter.setPen(QPen(palette().brush(QPalette::WindowText), painter.pen().widthF()));
    if (NeedsClip(*line_)) painter.setClipRect(TextArea(), Qt::IntersectClip);
    line_->Draw(painter, LineOrigin(*line_), part);
}

bool TStatusPanel::NeedsClip(const Line& line) const {
    const QRect area = TextArea();
    qreal left = area.x();
    if (alignment_ & Qt::AlignRight)
        left += area.width() - line.inkWidth;
    else if (alignment_ & Qt::AlignHCenter)
        left += (area.width() - line.inkWidth) / 2;
    return !QRectF(area).contains(QRectF(left, LineOrigin(line).y(), line.inkWidth, line.height));
}

void TStatusPanel::KeepFaceOnServer(bool keep) {
    keepOnServer_ = keep;
    if (!keep) UseServerFace(false);
    else if (isVisible()) UseServerFace(true);
}

void TStatusPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The face is made after the panel's first paint (TServerFace::MakeAfterPaint).
    if (!serverFace_) faceAfterPaint_ = true;
}

QPaintEngine* TStatusPanel::paintEngine() const {
    return serverFace_ ? nullptr : QWidget::paintEngine();
}

void TStatusPanel::UseServerFace(bool use) {
    // Only a panel in a window's status bar, whose painting under the panel is known.
    use = use && keepOnServer_ && qobject_cast<QStatusBar*>(parentWidget()) &&
          parentWidget()->parentWidget() == window() &&
          QGuiApplication::platformName() == QLatin1String("xcb");
    if (TServerFace::Switch(this, serverFace_, use)) {
        look_ = {};
        lookTaken_ = 0;
        parentWidget()->installEventFilter(this);
        window()->installEventFilter(this);
        serverFace_->ShowKeptChangesBy([this](const QRect& part) {
            return ShowsChangesOnServer() && ShowKeptOnServer(part);
        });
    }
}

QPointF TStatusPanel::DeviceOffset() const {
    const qreal ratio = devicePixelRatioF();
    const QPointF device = QPointF(mapTo(window(), QPoint())) * ratio;
    // As Qt places a child window: at the rounded device position.
    const QPointF placed(qRound(device.x()), qRound(device.y()));
    return (device - placed) / ratio;
}

QImage TStatusPanel::Backdrop() const {
    const qreal ratio = devicePixelRatioF();
    QImage image(QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio))),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.translate(DeviceOffset());
    // A logical pixel more on each side: at a fractional scale the window's first and last
    // device pixels lie partly outside the panel.
    const QRect around = rect().adjusted(-1, -1, 1, 1);
    // As the backing store paints them: the window's background, then the status bar's own
    // background and its painting, the bar's panel and its items' frames (the status bar is
    // not asked to render itself: that first lays out every widget in the window, the menus
    // never opened too, whose texts would load the fonts they fall back on).
    auto* bar = static_cast<const QStatusBar*>(parentWidget());
    const auto background = [&](const QWidget* w, bool root) {
        const QPoint at = mapTo(w, QPoint());
        painter.save();
        painter.translate(-at);
        painter.setClipRect(around.translated(at) & w->rect());
        if (root || w->autoFillBackground())
            painter.fillRect(w->rect(), w->palette().brush(w->backgroundRole()));
        if (w->testAttribute(Qt::WA_StyledBackground)) {
            QStyleOption option;
            option.initFrom(w);
            w->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, w);
        }
        painter.restore();
    };
    background(window(), true);
    background(bar, false);
    painter.translate(-pos());
    painter.setClipRect(around.translated(pos()) & bar->rect());
    QStyleOption option;
    option.initFrom(bar);
    bar->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, bar);
    for (const QObject* child : bar->children()) {
        const auto* item = qobject_cast<const QWidget*>(child);
        if (!item || item->isWindow() || !item->isVisible() || qobject_cast<const QSizeGrip*>(item))
            continue;
        QStyleOption frame(0);
        frame.rect = item->geometry().adjusted(-2, -1, 2, 1);
        frame.palette = bar->palette();
        frame.state = QStyle::State_None;
        bar->style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &frame, &painter, item);
    }
    return image;
}

TStatusPanel::Look TStatusPanel::CurrentLook() const {
    const QWidget* parent = parentWidget();
    return {font(),
            palette(),
            parent->palette(),
            window()->palette(),
            style(),
            geometry(),
            mapTo(window(), QPoint()),
            parent->size(),
            devicePixelRatioF(),
            isEnabled(),
            layoutDirection()};
}

void TStatusPanel::TakeLook() {
    lookTaken_ = lookGeneration_;
    const Look look = CurrentLook();
    if (look == look_) return;
    look_ = look;
    backdrop_ = QImage();
    cellPatterns_.clear();
    cellPictures_.clear();
    cellSizes_.clear();
    ++cellSizesKey_;
    serverFace_->Forget();
}

bool TStatusPanel::ShowKeptOnServer(const QRect& exposed) {
    if (!LookKept()) return false;
    const CellPattern* laid = CellsFor(text_);
    return serverFace_->ShowKept(
        0, text_, exposed,
        {[this, laid](const QString& text, TServerFace::Cells& cells) {
             return laid && text == text_ && CellsOf(*laid, text, cells);
         },
         {}, cellSizes_, cellSizesKey_});
}

void TStatusPanel::ShowOnServer(const QRegion& exposed) {
    TakeLook();
    // Laid out before, so that every picture it may show is among the sizes given.
    const CellPattern* laid = CellsFor(text_);
    serverFace_->Show(
        0, text_, exposed,
        [this](const QString& before) -> std::optional<QRegion> {
            if (before == changedFrom_) return QRegion(changedPart_);
            return std::nullopt;
        },
        [this](QPainter& painter, const QRect& part) {
            if (backdrop_.isNull()) backdrop_ = Backdrop();
            painter.drawImage(QPointF(0, 0), backdrop_);
            painter.translate(DeviceOffset());
            painter.setFont(font());
            painter.setLayoutDirection(layoutDirection());
            PaintText(painter, part);
        },
        {[this, laid](const QString& text, TServerFace::Cells& cells) {
             return laid && text == text_ && CellsOf(*laid, text, cells);
         },
         [this](QPainter& painter, int picture) { PaintCell(painter, picture); }, cellSizes_,
         cellSizesKey_});
}

namespace {

// The pixels of 'face' that differ from 'background', in device pixels.
QRect Touched(const QImage& face, QRgb background) {
    int left = face.width(), right = -1, top = face.height(), bottom = -1;
    for (int y = 0; y < face.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(face.constScanLine(y));
        for (int x = 0; x < face.width(); ++x)
            if (row[x] != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Every pixel of 'image' in 'rect' is 'colour'.
bool Plain(const QImage& image, const QRect& rect, QRgb colour) {
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (row[x] != colour) return false;
    }
    return true;
}

}  // namespace

void TStatusPanel::DrawGlyphsAlone(QImage& face, const QGlyphRun& alone, const QPointF& origin,
                                  const QColor& background) const {
    const qreal ratio = devicePixelRatioF();
    const QSize size(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
    if (face.size() != size) face = QImage(size, QImage::Format_RGB32);
    face.setDevicePixelRatio(ratio);
    face.fill(background);
    QPainter painter(&face);
    // As the face is painted whole: the same offset, pen and place.
    painter.translate(DeviceOffset());
    painter.setPen(QPen(palette().brush(QPalette::WindowText), painter.pen().widthF()));
    painter.drawGlyphRun(origin, alone);
}

// The places are fixed for a pattern: each run of characters has one, what they touch (any
// digit where the pattern has one), and runs are joined where their inks would meet. A run without ink gets a
// pixel of the gap beside it. Places that would share a pixel, ink the text area's clip would
// cut, or a background that is not plain under them leave the pattern to be painted.
const TStatusPanel::CellPattern& TStatusPanel::CellPatternOf(const QString& pattern,
                                                             const Line& line) {
    // The clock's and the elapsed time's, and now and then another.
    if (cellPatterns_.size() >= 4) cellPatterns_.erase(cellPatterns_.begin());
    CellPattern& made = cellPatterns_.emplace_back();
    made.pattern = pattern;
    if (backdrop_.isNull()) backdrop_ = Backdrop();
    const QRect area = TextArea();
    const qreal ratio = devicePixelRatioF();
    const QPoint middle = (QPointF(area.center()) * ratio).toPoint();
    if (!backdrop_.rect().contains(middle)) return made;
    made.background = backdrop_.pixelColor(middle);
    const QRgb background = made.background.rgb();
    const QGlyphRun& patternRun = line.composed->run;
    const QRawFont font = patternRun.rawFont();
    const QList<QPointF> positions = patternRun.positions();
    const QPointF origin = LineOrigin(line);
    const qsizetype n = pattern.size();
    if (positions.size() != n) return made;
    const QList<quint32> digits = font.glyphIndexesForString(QStringLiteral("0123456789"));
    const QList<quint32> glyphs = font.glyphIndexesForString(pattern);
    if (digits.size() != 10 || glyphs.size() != n) return made;

    // What each character touches; any digit, where the pattern has one.
    std::vector<QRect> inks;
    QGlyphRun run = patternRun;
    for (qsizetype k = 0; k < n; ++k) {
        QRect ink;
        for (int d = 0; d < (pattern[k] == u'0' ? 10 : 1); ++d) {
            run.setGlyphIndexes({pattern[k] == u'0' ? digits[d] : glyphs[k]});
            run.setPositions({positions[k]});
            DrawGlyphsAlone(cellFace_, run, origin, made.background);
            ink |= Touched(cellFace_, background);
        }
        inks.push_back(ink);
    }
    // The groups: runs of characters whose ink stays apart from the next run's, with two
    // digits at most in each; each shows a picture for every number its digits may read.
    struct Group {
        qsizetype first = 0, count = 0;
        std::vector<int> digits;
        QRect ink;
    };
    std::vector<Group> groups;
    for (qsizetype k = 0; k < n; ++k) {
        Group group{k, 1, {}, inks[size_t(k)]};
        if (pattern[k] == u'0') group.digits.push_back(int(k));
        groups.push_back(group);
    }
    for (size_t g = 0; g + 1 < groups.size();) {
        Group& a = groups[g];
        const Group& b = groups[g + 1];
        // Fixed characters side by side share one picture; inks that meet share one too.
        const bool fixed = a.digits.empty() && b.digits.empty();
        if (!fixed && (a.ink.isNull() || b.ink.isNull() || !a.ink.intersects(b.ink))) {
            ++g;
            continue;
        }
        if (a.digits.size() + b.digits.size() > 2) return made;
        a.count += b.count;
        a.digits.insert(a.digits.end(), b.digits.begin(), b.digits.end());
        a.ink |= b.ink;
        groups.erase(groups.begin() + qsizetype(g + 1));
        // The grown group may now meet the one before it.
        if (g > 0) --g;
    }
    // Where the text is clipped to its area, no ink may reach the area's edge.
    if (NeedsClip(line)) {
        const QRectF clip((QPointF(area.topLeft()) + DeviceOffset()) * ratio,
                          QSizeF(area.size()) * ratio);
        const QRect inside(QPoint(int(std::ceil(clip.left())), int(std::ceil(clip.top()))),
                           QPoint(int(std::floor(clip.right())) - 1,
                                  int(std::floor(clip.bottom())) - 1));
        for (const Group& group : groups)
            if (!group.ink.isNull() && !inside.contains(group.ink)) return made;
    }
    const int top = std::clamp(int(std::floor(origin.y() * ratio)), 0, backdrop_.height() - 1);
    for (size_t g = 0; g < groups.size(); ++g) {
        QRect place = groups[g].ink;
        if (place.isNull()) {
            // A pixel of the gap between the inks beside it.
            int left = 0, right = backdrop_.width() - 1;
            for (size_t j = g; j-- > 0;)
                if (!groups[j].ink.isNull()) {
                    left = groups[j].ink.right() + 1;
                    break;
                }
            for (size_t j = g + 1; j < groups.size(); ++j)
                if (!groups[j].ink.isNull()) {
                    right = groups[j].ink.left() - 1;
                    break;
                }
            if (left > right) return made;
            place = QRect((left + right) / 2, top, 1, 1);
        }
        made.places.push_back(place);
    }
    for (size_t k = 0; k < made.places.size(); ++k) {
        for (size_t j = k + 1; j < made.places.size(); ++j)
            if (made.places[k].intersects(made.places[j])) return made;
        if (!Plain(backdrop_, made.places[k], background)) return made;
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        made.firstPicture.push_back(int(cellPictures_.size()));
        made.digits.push_back(group.digits);
        const int numbers = group.digits.empty() ? 1 : group.digits.size() == 1 ? 10 : 100;
        run.setPositions(positions.mid(group.first, group.count));
        for (int value = 0; value < numbers; ++value) {
            QList<quint32> shown = glyphs.mid(group.first, group.count);
            int rest = value;
            for (size_t d = group.digits.size(); d-- > 0; rest /= 10)
                shown[group.digits[d] - group.first] = digits[rest % 10];
            run.setGlyphIndexes(shown);
            cellPictures_.push_back({run, origin, made.background, made.places[g]});
            cellSizes_.push_back(made.places[g].size());
        }
    }
    ++cellSizesKey_;
    made.cells = true;
    return made;
}

const TStatusPanel::CellPattern* TStatusPanel::CellsFor(const QString& text) {
    if (!isEnabled() || text.isEmpty() || !PlainLine(text) ||
        layoutDirection() != Qt::LeftToRight)
        return nullptr;
    std::optional<Line> laidNow;
    const Line* line = line_ ? &*line_ : nullptr;
    if (!line || line->text != text || !(line->face == CurrentFace()))
        line = &laidNow.emplace(Lay(text));
    if (!line->composed) return nullptr;
    // Pictures are kept for the look, side by side in one picture on the server; a look that
    // has seen many patterns is painted.
    if (cellPictures_.size() > 700) return nullptr;
    const auto found =
        std::find_if(cellPatterns_.begin(), cellPatterns_.end(),
                     [&](const CellPattern& p) { return OfPattern(text, p.pattern); });
    const CellPattern& laid =
        found != cellPatterns_.end() ? *found : CellPatternOf(PatternText(text), *line);
    return laid.cells ? &laid : nullptr;
}

bool TStatusPanel::CellsOf(const CellPattern& laid, const QString& text,
                           TServerFace::Cells& cells) {
    cells.background = laid.background;
    cells.places.assign(laid.places.begin(), laid.places.end());
    cells.pictures.resize(laid.firstPicture.size());
    for (size_t g = 0; g < laid.firstPicture.size(); ++g) {
        int value = 0;
        for (int at : laid.digits[g]) value = value * 10 + (text[at].unicode() - u'0');
        cells.pictures[g] = laid.firstPicture[g] + value;
    }
    return true;
}

void TStatusPanel::PaintCell(QPainter& painter, int picture) {
    if (picture < 0 || size_t(picture) >= cellPictures_.size()) return;
    const CellPicture& cell = cellPictures_[size_t(picture)];
    // Drawn on the whole face, as when the face is painted, and its place copied out.
    DrawGlyphsAlone(cellFace_, cell.glyphs, cell.origin, cell.background);
    cellFace_.setDevicePixelRatio(1);
    painter.drawImage(QPoint(0, 0), cellFace_, cell.place);
}
