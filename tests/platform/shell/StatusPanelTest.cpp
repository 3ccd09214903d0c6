// A status panel draws its text from a shape it keeps, and a text that changes every second
// repaints only where it changed: the screen must then hold what the style draws for the
// same text in the panel's place, after every change.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include "platform/shell/ComCtrls.h"

namespace {

// The text as the style draws an item's text in the panel's area (2 pixels in on either side),
// on the window's background: Qt's text drawing, which shapes the text where it draws it.
QImage StyleDrawn(const QWidget& panel, const QString& text, Qt::Alignment alignment,
                  const QPalette& palette, qreal ratio) {
    QImage image((QSizeF(panel.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(palette.color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(panel.font());
    panel.style()->drawItemText(&painter, panel.rect().adjusted(2, 0, -2, 0),
                                int(alignment | Qt::AlignVCenter), palette, true, text,
                                QPalette::WindowText);
    return image;
}

// The default face, whose Japanese characters come from a fallback font, and one face that has
// every character of the panels' texts.
std::vector<QFont> Faces() {
    QFont japanese(QStringLiteral("Noto Sans CJK JP"));
    japanese.setPixelSize(12);
    return {QFont(), japanese};
}

class Painted : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion region;
};

TEST(StatusPanel, EveryChangeLeavesThePanelAsIfDrawnWhole) {
    for (const QFont& face : Faces())
        for (const Qt::Alignment alignment : {Qt::AlignHCenter, Qt::AlignLeft}) {
            QWidget bar;
            bar.resize(200, 19);
            auto* panel = new TStatusPanel("現在時間 00:00:00", 115, alignment, &bar);
            panel->setGeometry(0, 0, 115, 19);
            panel->setFont(face);
            Painted painted;
            panel->installEventFilter(&painted);
            bar.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
            if (bar.devicePixelRatioF() != 1) GTEST_SKIP() << "the offscreen screen is scaled";
            QRegion partial;
            for (const char* text : {"現在時間 00:00:01", "現在時間 00:00:02", "現在時間 00:00:11",
                                     "現在時間 00:09:59", "現在時間 00:10:00", "現在時間 1:00",
                                     "スタート～ 00:00:01", "現在時間 23:59:59", ""}) {
                painted.region = QRegion();
                panel->SetText(QString::fromUtf8(text));
                ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.region.isEmpty(); }, 2000))
                    << text;
                if (painted.region.boundingRect().width() < panel->width())
                    partial += painted.region;
                const QImage screen =
                    bar.screen()->grabWindow(bar.winId(), 0, 0, 115, 19).toImage();
                EXPECT_EQ(screen.convertToFormat(QImage::Format_RGB32),
                          StyleDrawn(*panel, QString::fromUtf8(text), alignment, bar.palette(), 1))
                    << text << (alignment == Qt::AlignLeft ? " (left)" : " (centred)") << " in "
                    << face.family().toStdString();
            }
            // A second that keeps the text's width repaints less than the panel.
            EXPECT_FALSE(partial.isEmpty());
        }
}

// The font changes between two seconds, either way between the two faces: the next text is
// laid out and drawn in the new one, not composed from the glyphs of the old.
TEST(StatusPanel, ASecondAfterAFontChangeIsDrawnInTheNewFont) {
    const std::vector<QFont> faces = Faces();
    for (size_t from = 0; from < faces.size(); ++from) {
        const QFont& before = faces[from];
        const QFont& after = faces[(from + 1) % faces.size()];
        QWidget bar;
        bar.resize(200, 19);
        auto* panel = new TStatusPanel("現在時間 00:00:00", 115, Qt::AlignHCenter, &bar);
        panel->setGeometry(0, 0, 115, 19);
        panel->setFont(before);
        Painted painted;
        panel->installEventFilter(&painted);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        if (bar.devicePixelRatioF() != 1) GTEST_SKIP() << "the offscreen screen is scaled";
        struct Step {
            const char* text;
            bool newFont;
        } const steps[] = {{"現在時間 00:00:01", false}, {"現在時間 00:00:02", true},
                           {"現在時間 00:00:03", false}};
        for (const Step& step : steps) {
            if (step.newFont) panel->setFont(after);
            painted.region = QRegion();
            panel->SetText(QString::fromUtf8(step.text));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.region.isEmpty(); }, 2000));
            const QImage screen = bar.screen()->grabWindow(bar.winId(), 0, 0, 115, 19).toImage();
            EXPECT_EQ(screen.convertToFormat(QImage::Format_RGB32),
                      StyleDrawn(*panel, QString::fromUtf8(step.text), Qt::AlignHCenter,
                                 bar.palette(), 1))
                << step.text << " from " << before.family().toStdString() << " to "
                << after.family().toStdString();
        }
    }
}

// At every scale, in a dark palette too, the panel's face is the style's drawing of its text;
// one too long for the panel is cut at the area's edge as the style cuts it.
TEST(StatusPanel, DrawsItsTextAsTheStyleDoesAtEveryScale) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    for (const QFont& face : Faces())
        for (const qreal ratio : {1.0, 1.5, 2.0})
            for (const QPalette& palette : {QPalette(), dark})
                for (const Qt::Alignment alignment : {Qt::AlignHCenter, Qt::AlignLeft})
                    for (const char* text :
                         {"現在時間 12:34:56", "スタート～ 00:00:01",
                          "スタート～ 00:00:01 スタート～ 00:00:01", "12:34:56", "Ok"}) {
                        TStatusPanel panel(QString::fromUtf8(text), 115, alignment);
                        panel.resize(115, 19);
                        panel.setFont(face);
                        panel.setPalette(palette);
                        QImage drawn((QSizeF(panel.size()) * ratio).toSize(), QImage::Format_RGB32);
                        drawn.setDevicePixelRatio(ratio);
                        drawn.fill(palette.color(QPalette::Window));
                        panel.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
                        EXPECT_EQ(drawn, StyleDrawn(panel, QString::fromUtf8(text), alignment,
                                                    palette, ratio))
                            << text << " at " << ratio
                            << (alignment == Qt::AlignLeft ? " (left)" : "") << " in "
                            << face.family().toStdString();
                    }
}

}  // namespace
