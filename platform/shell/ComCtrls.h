#pragma once
// A panel of a status bar: a text of fixed width. Changing the text repaints the panel only;
// unlike a label it never asks the status bar to lay itself out again, which matters for a
// clock that changes every second.
//
// Where the display keeps pictures on its server (X11), a panel can be given a window of its
// own whose face is kept there: what lies under the panel (the status bar's background and
// its item frame) is drawn once per look, and a new text costs only its changed part, sent
// to the server and copied into the window, without a pass through the window's backing
// store. Elsewhere (Wayland, offscreen) the panel is painted as any widget.

#include <QColor>
#include <array>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPalette>
#include <QRegion>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/shell/ServerFace.h"

class QStyle;

class TStatusPanel : public QWidget {
    Q_OBJECT
public:
    TStatusPanel(const QString& text, int width, Qt::Alignment alignment,
                 QWidget* parent = nullptr);
    ~TStatusPanel() override;

    const QString& Text() const { return text_; }
    void SetText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // On an X display, keeps the panel's face on the server in a window of its own, from the
    // next time the panel is shown; for a panel in a window's status bar.
    void KeepFaceOnServer(bool keep = true);
    // Whether the face is kept on the server now.
    bool FaceOnServer() const { return bool(serverFace_); }
    // The face kept on the server, or null.
    const TServerFace* ServerFace() const { return serverFace_.get(); }

signals:
    void TextChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QPaintEngine* paintEngine() const override;

private:
    // What a text is laid out with.
    struct Face {
        QFont font;
        int dpiX = 0;
        int dpiY = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Face&) const = default;
    };
    // A text laid out as one line, as Qt lays out text drawn in a rectangle without wrapping.
    // A clock's texts differ from each other only in their digits: where the face gives every
    // digit the same place whatever its neighbours, a text is composed from the shape of its
    // pattern (its digits made "0") and its own glyphs, and is not shaped at all. Other texts
    // are shaped once, for measuring and painting alike.
    struct Composition {
        // The pattern's glyphs, each character's pen position, and the face's glyphs for "0"
        // to "9".
        QGlyphRun run;
        std::vector<qreal> x;
        std::array<quint32, 10> digitGlyphs{};
    };
    struct Line {
        QString text;
        Face face;
        qreal advance = 0;
        qreal height = 0;
        qreal inkWidth = 0;
        // Composed: the pattern's composition, shared by all its texts; a text's own glyphs
        // are put together only when it is drawn.
        std::shared_ptr<const Composition> composed;
        // Shaped.
        std::shared_ptr<QTextLayout> layout;
        // Where the pen stands before character 'index'.
        qreal X(qsizetype index) const;
        // The glyphs of a composed line, in the text's order.
        QGlyphRun Run() const;
        // Draws the line, or of a composed line at least what lies in 'part'.
        void Draw(QPainter& painter, const QPointF& origin, const QRect& part) const;
    };
    // A pattern's shape, and whether texts may be composed from it.
    struct Pattern {
        QString text;
        Face face;
        bool composes = false;
        Line line;
    };

    // What a text is laid out with now; taken again when the panel is told its font, layout
    // direction, style or screen changed.
    const Face& CurrentFace() const;
    Line Shape(const QString& text) const;
    Line Lay(const QString& text);
    // The pattern of 'text' (its digits made "0") in 'face'.
    const Pattern& PatternOf(const QString& text, const Face& face);
    bool DigitsKeepTheirPlaces(const Face& face);
    QRect TextArea() const;
    // What must be repainted when the text changes from 'before' to 'after'.
    QRect ChangedPart(const Line& before, const Line& after) const;
    // Where the line's pen starts in the text area.
    QPointF LineOrigin(const Line& line) const;

    // Draws the text over what 'painter' holds, at least in 'part'.
    void PaintText(QPainter& painter, const QRect& part);
    void UseServerFace(bool use);
    // Shows 'exposed' of the face on the server.
    void ShowOnServer(const QRegion& exposed);
    // Shows 'exposed' of the face on the server where it can be shown from the pictures
    // already there; false, having shown nothing, where it cannot.
    bool ShowKeptOnServer(const QRect& exposed);
    // Whether the server's pictures were drawn with what the panel is drawn with now, as far
    // as the panel has been told: a change of text is shown from them while nothing has
    // changed since they were drawn that the panel, its status bar or its window were told of.
    // A paint compares all of it.
    bool LookKept() const { return lookTaken_ == lookGeneration_; }
    // Compares what the panel is drawn with now with what the server's pictures were drawn
    // with; where it differs, takes it and forgets them.
    void TakeLook();
    // Shows a new text's changed part: on the server, once the pass of the event loop ends,
    // where its pictures are kept there; otherwise through a repaint.
    void ShowChange(const QRect& part);
    bool ShowsChangesOnServer() const;
    // What lies under the panel where the window's backing store would paint it: the
    // window's background and its status bar's.
    QImage Backdrop() const;
    // Whether the line must be clipped to the text area, as the style clips a text too long.
    bool NeedsClip(const Line& line) const;
    // The cells' pattern of a composed text on the face shown on the server, when its
    // characters' ink stands apart on a plain background; null otherwise.
    struct CellPattern;
    const CellPattern* CellsFor(const QString& text);
    // The cells of 'text', of the pattern 'laid', in 'cells'.
    static bool CellsOf(const CellPattern& laid, const QString& text, TServerFace::Cells& cells);
    const CellPattern& CellPatternOf(const QString& pattern, const Line& line);
    // Draws some glyphs of a line from 'origin' alone on a picture of the face filled with
    // 'background', as the face is painted whole.
    void DrawGlyphsAlone(QImage& face, const QGlyphRun& glyphs, const QPointF& origin,
                         const QColor& background) const;
    void PaintCell(QPainter& painter, int picture);
    // Where the panel's top left falls between device pixels in its window, in logical
    // pixels: its own window starts at the nearest whole device pixel.
    QPointF DeviceOffset() const;

    QString text_;
    Qt::Alignment alignment_;
    // The last change of text: from which text, and the part it repaints.
    QString changedFrom_;
    QRect changedPart_;
    bool keepOnServer_ = false;
    std::unique_ptr<TServerFace> serverFace_;
    // Shown without a face: one is made once the panel has been painted as any widget.
    bool faceAfterPaint_ = false;
    // Everything but the text that the server's pictures were drawn with.
    struct Look {
        QFont font;
        QPalette palette;
        QPalette parentPalette;
        QPalette windowPalette;
        const QStyle* style = nullptr;
        QRect geometry;
        QPoint inWindow;
        QSize parentSize;
        qreal ratio = 0;
        bool enabled = false;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Look&) const = default;
    };
    // What the server's pictures were drawn with.
    Look CurrentLook() const;
    Look look_;
    // Counts the changes of what the face is drawn with that the panel, its status bar and its
    // window are told of (font, palettes, style, geometry, screen, activation); the look was
    // taken, or found the same, at 'lookTaken_'.
    unsigned lookGeneration_ = 1;
    unsigned lookTaken_ = 0;
    QImage backdrop_;
    // For the look shown: the places of a pattern's runs of characters, and the first of the
    // pictures of each: one for each number its digits (their indexes in the text) may read.
    struct CellPattern {
        QString pattern;
        bool cells = false;
        QColor background;
        std::vector<QRect> places;
        std::vector<int> firstPicture;
        std::vector<std::vector<int>> digits;
    };
    struct CellPicture {
        QGlyphRun glyphs;
        QPointF origin;
        QColor background;
        QRect place;
    };
    std::vector<CellPattern> cellPatterns_;
    std::vector<CellPicture> cellPictures_;
    std::vector<QSize> cellSizes_;
    // Changed with the sizes, for the face.
    uint64_t cellSizesKey_ = 0;
    QImage cellFace_;
    // text_ laid out, when it has been for the panel's face.
    std::optional<Line> line_;
    // The patterns last used, most recent first, and the face whose digit pairs were checked.
    std::vector<Pattern> patterns_;
    Face pairsChecked_;
    bool pairsKeepPlaces_ = false;
    mutable Face face_;
    mutable bool faceTaken_ = false;
};
