#pragma once
// A panel of a status bar: a text of fixed width. Changing the text repaints the panel only;
// unlike a label it never asks the status bar to lay itself out again, which matters for a
// clock that changes every second.

#include <QString>
#include <QWidget>

class TStatusPanel : public QWidget {
    Q_OBJECT
public:
    TStatusPanel(const QString& text, int width, Qt::Alignment alignment,
                 QWidget* parent = nullptr);

    const QString& Text() const { return text_; }
    void SetText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void TextChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextArea() const;
    // What must be repainted when the text changes from 'before' to 'after'.
    QRect ChangedPart(const QString& before, const QString& after) const;

    QString text_;
    Qt::Alignment alignment_;
};
