// A status panel whose text changes every second repaints only where it changed: the screen
// must then hold what a panel drawn whole with the same text shows, after every change.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "platform/shell/ComCtrls.h"

namespace {

class Painted : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion region;
};

TEST(StatusPanel, EveryChangeLeavesThePanelAsIfDrawnWhole) {
    for (const Qt::Alignment alignment : {Qt::AlignHCenter, Qt::AlignLeft}) {
        QWidget bar;
        bar.resize(200, 19);
        auto* panel = new TStatusPanel("現在時間 00:00:00", 115, alignment, &bar);
        panel->setGeometry(0, 0, 115, 19);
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
            ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.region.isEmpty(); }, 2000)) << text;
            if (painted.region.boundingRect().width() < panel->width()) partial += painted.region;
            const QImage screen = bar.screen()->grabWindow(bar.winId(), 0, 0, 115, 19).toImage();
            TStatusPanel whole(QString::fromUtf8(text), 115, alignment);
            whole.resize(115, 19);
            whole.setPalette(bar.palette());
            QImage expected(115, 19, QImage::Format_RGB32);
            expected.fill(bar.palette().color(QPalette::Window));
            whole.render(&expected, QPoint(), QRegion(), QWidget::DrawChildren);
            EXPECT_EQ(screen.convertToFormat(QImage::Format_RGB32), expected)
                << text << (alignment == Qt::AlignLeft ? " (left)" : " (centred)");
        }
        // A second that keeps the text's width repaints less than the panel.
        EXPECT_FALSE(partial.isEmpty());
    }
}

}  // namespace
