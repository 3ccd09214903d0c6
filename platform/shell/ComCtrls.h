#pragma once
// A panel of a status bar: a text of fixed width. Changing the text repaints the panel only;
// unlike a label it never asks the status bar to lay itself out again, which matters for a
// clock that changes every second.

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <memory>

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
    // A text shaped once: where a new text differs from the old one is measured on both
    // shapes, and the text is drawn from its shape, so that a second of the clock shapes
    // its new text once instead of at every measurement and again to paint it.
    struct Shaped {
        QString text;
        QFont font;
        int dpiX = 0;
        int dpiY = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QTextLayout layout;
        // The line's advance and height, as text drawn in a rectangle is aligned by them.
        qreal advance = 0;
        qreal height = 0;
    };
    std::unique_ptr<Shaped> Shape(const QString& text) const;
    bool ShapeFits(const Shaped& shaped, const QString& text) const;
    QRect TextArea() const;
    // What must be repainted when the text changes from 'before' to 'after'.
    QRect ChangedPart(const Shaped& before, const Shaped& after) const;
    // Where the line's pen starts in the text area.
    QPointF LineOrigin(const Shaped& shaped) const;

    QString text_;
    Qt::Alignment alignment_;
    // The shape of text_, when it has been shaped for the panel's font and screen.
    std::unique_ptr<Shaped> shaped_;
};
