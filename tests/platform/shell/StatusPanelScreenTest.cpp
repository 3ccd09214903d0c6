// Status panels on a real X display, where each keeps its face on the server in a window of
// its own: the window's status bar, read back from the display after every change, must hold
// what a window whose status bar holds plain labels shows, drawn by Qt through its backing
// store; and a changed text must not repaint the status bar. A look sent only in part, a
// background drawn in the wrong place or left from another palette or style, fails.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "platform/shell/ComCtrls.h"
#include "tests/support/VirtualDisplay.h"

namespace {

std::unique_ptr<VirtualDisplay> display;

struct PanelText {
    const char* text;
    int width;
    Qt::Alignment alignment;
};
// As the program's window has them: the clock, the elapsed time and an empty one.
const PanelText kPanels[] = {{"現在時間 00:00:00", 115, Qt::AlignHCenter},
                             {"スタート～ 00:00:00", 125, Qt::AlignHCenter},
                             {"", 50, Qt::AlignLeft}};

// Counts the paints an object gets.
class Paints : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

// A window with a status bar of the given items, as the program builds its own.
struct BarWindow {
    explicit BarWindow(const QFont& font) {
        window.setFont(font);
        window.resize(352, 80);
        bar = new QStatusBar(&window);
        bar->setSizeGripEnabled(false);
        bar->setFixedHeight(19);
        window.setStatusBar(bar);
    }
    // The status bar as the server holds it, in device pixels.
    QImage Screen() const {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11->connection();
        const qreal ratio = window.devicePixelRatioF();
        QRect r = QRectF(QPointF(bar->pos()) * ratio, QSizeF(bar->size()) * ratio).toRect();
        // On the connection the panels drew through: the server answers after their requests.
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window.winId()),
                          int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()),
                          ~0u),
            nullptr);
        if (!reply) return {};
        QImage image(r.size(), QImage::Format_RGB32);
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply));
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                image.setPixel(x, y, 0xff000000u | pixels[y * r.width() + x]);
        free(reply);
        return image;
    }
    QMainWindow window;
    QStatusBar* bar = nullptr;
};

// The program's window: status panels whose faces are kept on the server.
struct PanelWindow : BarWindow {
    explicit PanelWindow(const QFont& font) : BarWindow(font) {
        for (const PanelText& p : kPanels) {
            auto* panel = new TStatusPanel(QString::fromUtf8(p.text), p.width,
                                           p.alignment, bar);
            panel->KeepFaceOnServer();
            panel->installEventFilter(&panelPaints);
            bar->addWidget(panel);
            panels.push_back(panel);
        }
        bar->installEventFilter(&barPaints);
    }
    bool FacesOnServer() const {
        return std::all_of(panels.begin(), panels.end(),
                           [](const TStatusPanel* p) { return p->FaceOnServer(); });
    }
    // The panels' paints and their faces' showings on the server: a change shown from the
    // pictures kept there needs no paint.
    int Showings() const {
        int n = panelPaints.count;
        for (const TStatusPanel* panel : panels)
            if (panel->ServerFace()) n += int(panel->ServerFace()->Shown());
        return n;
    }
    std::vector<TStatusPanel*> panels;
    Paints panelPaints, barPaints;
};

// The same window drawn by Qt alone: plain labels in the panels' places, their text as the
// style draws an item's text, 2 pixels in from the sides.
struct LabelWindow : BarWindow {
    explicit LabelWindow(const QFont& font) : BarWindow(font) {
        for (const PanelText& p : kPanels) {
            auto* label = new QLabel(QString::fromUtf8(p.text), bar);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(p.alignment | Qt::AlignVCenter);
            label->setIndent(2);
            label->setFixedWidth(p.width);
            label->installEventFilter(&paints);
            bar->addWidget(label);
            labels.push_back(label);
        }
    }
    std::vector<QLabel*> labels;
    Paints paints;
};

int Differing(const QImage& a, const QImage& b, const std::string& what) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    if (n && qEnvironmentVariableIsSet("PANEL_SCREEN_DUMP")) {
        a.save(QString::fromStdString("/tmp/panels-" + what + "-server.png"));
        b.save(QString::fromStdString("/tmp/panels-" + what + "-qt.png"));
    }
    return n;
}

std::vector<QFont> Faces() {
    QFont japanese(QStringLiteral("Noto Sans CJK JP"));
    japanese.setPixelSize(12);
    return {japanese, QFont()};
}

TEST(StatusPanelOnScreen, ShowsWhatTheBackingStoreWouldAfterEveryChange) {
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_TRUE(windows);

    for (const QFont& font : Faces()) {
        PanelWindow shown(font);
        LabelWindow drawn(font);
        // Side by side: the server holds no pixels of a window's covered parts.
        shown.window.move(0, 0);
        drawn.window.move(0, 150);
        shown.window.show();
        drawn.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawn.window));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return shown.panelPaints.count >= int(std::size(kPanels)); }, 3000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.FacesOnServer(); }, 3000));
        for (size_t i = 0; i < shown.panels.size(); ++i) {
            ASSERT_EQ(shown.panels[i]->geometry(), drawn.labels[i]->geometry()) << "panel " << i;
        }
        // What is done before a step's texts are set; the texts of each step.
        enum Before { kNothing, kDark, kStyle, kHideShow, kCover, kSheet, kTwice, kWiden };
        struct Step {
            const char* clock;
            const char* elapsed;
            Before before;
        };
        const Step steps[] = {
            {"現在時間 00:00:00", "スタート～ 00:00:00", kNothing},
            {"現在時間 12:34:56", "スタート～ 00:00:01", kNothing},
            {"現在時間 12:34:57", "スタート～ 00:00:02", kNothing},
            {"現在時間 12:35:00", "スタート～ 00:00:11", kNothing},
            {"現在時間 12:59:59", "スタート～ 00:09:59", kNothing},
            {"現在時間 13:00:00", "スタート～ 00:10:00", kNothing},
            {"現在時間 13:00:01", "スタート～ 1:00", kCover},
            {"現在時間 14:00:01", "スタート～ 00:00:12", kTwice},
            {"現在時間 13:00:02", "", kDark},
            {"現在時間 13:00:03", "スタート～ 00:00:01", kNothing},
            {"現在時間 13:00:04", "スタート～ 00:00:02", kStyle},
            {"現在時間 13:00:05", "スタート～ 00:00:03", kNothing},
            {"現在時間 13:00:07", "スタート～ 00:00:05", kHideShow},
            {"現在時間 13:00:08", "スタート～ 00:00:06", kNothing},
            {"現在時間 13:00:09", "スタート～ 00:00:07", kSheet},
            {"現在時間 13:00:10", "スタート～ 00:00:08", kNothing},
            {"現在時間 13:00:11", "スタート～ 00:00:09", kNothing},
            {"現在時間 13:00:12", "スタート～ 00:00:10", kWiden},
            {"現在時間 13:00:13", "スタート～ 00:00:11", kNothing},
        };
        int step = 0;
        for (const Step& s : steps) {
            const std::string what = std::to_string(step++) + "-" + font.family().toStdString();
            switch (s.before) {
                case kNothing:
                    break;
                case kDark:
                    shown.window.setPalette(dark);
                    drawn.window.setPalette(dark);
                    break;
                case kStyle:
                    for (QMainWindow* w : {&shown.window, &drawn.window}) {
                        w->setStyle(windows.get());
                        for (QWidget* child : w->findChildren<QWidget*>())
                            child->setStyle(windows.get());
                    }
                    break;
                case kSheet:
                    // A background that differs at every pixel: the panel's must be the part
                    // of it that lies under the panel.
                    for (QStatusBar* bar : {shown.bar, drawn.bar})
                        bar->setStyleSheet(
                            "QStatusBar { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1,"
                            " stop: 0 #c0d0ff, stop: 1 #ffe0a0); }"
                            " QStatusBar::item { border: 1px solid #808080; }");
                    break;
                case kHideShow: {
                    shown.window.hide();
                    shown.panels[0]->SetText("現在時間 13:00:06");
                    const int before = shown.barPaints.count;
                    shown.window.show();
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
                    // The window is painted again once the server has mapped it, which on a
                    // busy server can come after the panels, mapped on their own, are shown.
                    ASSERT_TRUE(QTest::qWaitFor(
                        [&] { return shown.barPaints.count > before; }, 3000))
                        << what;
                    break;
                }
                case kWiden: {
                    // The clock's panel grows between two seconds: the elapsed time's moves
                    // along the status bar's gradient, and must not show what was under it.
                    const int was = shown.panels[1]->x();
                    shown.panels[0]->setFixedWidth(kPanels[0].width + 20);
                    drawn.labels[0]->setFixedWidth(kPanels[0].width + 20);
                    ASSERT_TRUE(QTest::qWaitFor(
                        [&] {
                            return shown.panels[1]->x() != was && drawn.labels[1]->x() != was;
                        },
                        3000))
                        << what;
                    ASSERT_EQ(shown.panels[1]->geometry(), drawn.labels[1]->geometry()) << what;
                    break;
                }
                case kTwice:
                    // In the same pass as the step's texts, which then change less of them.
                    shown.panels[0]->SetText("現在時間 14:00:00");
                    shown.panels[1]->SetText("スタート～ 00:00:10");
                    break;
                case kCover: {
                    // A window over the status bar while the texts change, then gone: the
                    // panels are exposed again.
                    QWidget cover;
                    cover.setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
                    cover.setGeometry(QRect(shown.window.mapToGlobal(shown.bar->pos()),
                                            shown.bar->size()));
                    cover.setStyleSheet("background: #ff00ff");
                    cover.show();
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
                    const int showings = shown.Showings();
                    shown.panels[0]->SetText(QString::fromUtf8(s.clock));
                    shown.panels[1]->SetText(QString::fromUtf8(s.elapsed));
                    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.Showings() > showings; }, 3000))
                        << what;
                    const int before = shown.panelPaints.count;
                    cover.hide();
                    ASSERT_TRUE(QTest::qWaitFor(
                        [&] { return shown.panelPaints.count >= before + int(std::size(kPanels)); },
                        3000))
                        << what;
                    break;
                }
            }
            const int barPaints = shown.barPaints.count;
            const int showings = shown.Showings(), labelPaints = drawn.paints.count;
            // The first step shows the panels as they were first painted; a step may have set
            // the panels' texts already.
            const bool panelsChange = shown.panels[0]->Text() != QString::fromUtf8(s.clock) ||
                                      shown.panels[1]->Text() != QString::fromUtf8(s.elapsed);
            const bool labelsChange = drawn.labels[0]->text() != QString::fromUtf8(s.clock) ||
                                      drawn.labels[1]->text() != QString::fromUtf8(s.elapsed);
            shown.panels[0]->SetText(QString::fromUtf8(s.clock));
            shown.panels[1]->SetText(QString::fromUtf8(s.elapsed));
            drawn.labels[0]->setText(QString::fromUtf8(s.clock));
            drawn.labels[1]->setText(QString::fromUtf8(s.elapsed));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return (!panelsChange || shown.Showings() > showings) &&
                           (!labelsChange || drawn.paints.count > labelPaints);
                },
                3000))
                << what;
            // Whatever else is pending (a style's or a palette's repaint) is done too.
            QTest::qWait(0);
            if (s.before == kNothing) {
                EXPECT_EQ(shown.barPaints.count, barPaints) << "the status bar was repainted in "
                                                            << what;
            }
            EXPECT_EQ(Differing(shown.Screen(), drawn.Screen(), what), 0)
                << what << " at " << shown.window.devicePixelRatioF();
        }
    }
}

// A clock's second, once each of its digits has been shown in its place, is copies on the
// server of what was drawn before: nothing is painted on the client. So it is in a face that
// has every character of the text; a text drawn from two faces (a fallback's) is painted where
// it changed.
TEST(StatusPanelOnScreen, ASecondShownBeforeIsOnlyCopies) {
    const std::vector<QFont> faces = Faces();
    for (const QFont& font : faces) {
        PanelWindow shown(font);
        LabelWindow drawn(font);
        shown.window.move(0, 0);
        drawn.window.move(0, 150);
        shown.window.show();
        drawn.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawn.window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.FacesOnServer(); }, 3000));
        TStatusPanel* clock = shown.panels[0];
        const char* seconds[] = {"現在時間 09:59:58", "現在時間 09:59:59", "現在時間 10:00:00",
                                 "現在時間 10:00:01"};
        // A digit's picture is drawn the first time it is shown by a change: by the third
        // round every change has been made before.
        unsigned painted = 0;
        int paints = 0;
        int textChanges = 0;
        QObject::connect(clock, &TStatusPanel::TextChanged, [&] { ++textChanges; });
        for (int round = 0; round < 3; ++round)
            for (const char* text : seconds) {
                const std::string what = std::string(text) + " in round " +
                                         std::to_string(round) + " in " +
                                         font.family().toStdString();
                if (round == 2 && text == seconds[0]) {
                    painted = clock->ServerFace()->Painted();
                    paints = shown.panelPaints.count;
                    textChanges = 0;
                }
                const int showings = shown.Showings(), labelPaints = drawn.paints.count;
                clock->SetText(QString::fromUtf8(text));
                drawn.labels[0]->setText(QString::fromUtf8(text));
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return shown.Showings() > showings && drawn.paints.count > labelPaints; },
                    3000))
                    << what;
                EXPECT_EQ(Differing(shown.Screen(), drawn.Screen(), "copies"), 0) << what;
            }
        if (&font == &faces.front()) {
            EXPECT_EQ(clock->ServerFace()->Painted(), painted) << font.family().toStdString();
            EXPECT_EQ(shown.panelPaints.count, paints) << "repainted for copies";
        }
        // The signal comes for each, however it was shown.
        EXPECT_EQ(textChanges, int(std::size(seconds))) << font.family().toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!GTEST_FLAG_GET(list_tests)) display = VirtualDisplay::Start(false, &error);
    if (!display) {
        if (!GTEST_FLAG_GET(list_tests))
            std::fprintf(stderr, "no X display for the status panels: %s\n", error.c_str());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("DISPLAY", display->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    int code;
    {
        QApplication app(argc, argv);
        code = display || GTEST_FLAG_GET(list_tests) ? RUN_ALL_TESTS() : 0;
    }
    display.reset();
    return code;
}
