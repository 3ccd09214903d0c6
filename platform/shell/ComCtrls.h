#pragma once
// A panel of a status bar: a text of fixed width. Changing the text repaints the panel only;
// unlike a label it never asks the status bar to lay itself out again, which matters for a
// clock that changes every second.

#include <QFont>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <vector>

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

signals:
    void TextChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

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
    struct Line {
        QString text;
        Face face;
        qreal advance = 0;
        qreal height = 0;
        qreal inkWidth = 0;
        // Composed: the glyphs in the text's order and each character's pen position.
        bool composed = false;
        QGlyphRun run;
        std::vector<qreal> x;
        // Shaped.
        std::shared_ptr<QTextLayout> layout;
        // Where the pen stands before character 'index'.
        qreal X(qsizetype index) const;
        void Draw(QPainter& painter, const QPointF& origin) const;
    };
    // A pattern's shape, and whether texts may be composed from it.
    struct Pattern {
        QString text;
        Face face;
        bool composes = false;
        Line line;
    };

    Face CurrentFace() const;
    std::shared_ptr<Line> Shape(const QString& text) const;
    std::shared_ptr<Line> Lay(const QString& text);
    const Pattern& PatternOf(const QString& pattern, const Face& face);
    bool DigitsKeepTheirPlaces(const Face& face);
    QRect TextArea() const;
    // What must be repainted when the text changes from 'before' to 'after'.
    QRect ChangedPart(const Line& before, const Line& after) const;
    // Where the line's pen starts in the text area.
    QPointF LineOrigin(const Line& line) const;

    QString text_;
    Qt::Alignment alignment_;
    // text_ laid out, when it has been for the panel's face.
    std::shared_ptr<Line> line_;
    // The patterns last used, most recent first, and the face whose digit pairs were checked.
    std::vector<Pattern> patterns_;
    Face pairsChecked_;
    bool pairsKeepPlaces_ = false;
};
