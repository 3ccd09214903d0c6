// What one second of the countdown costs the big display: the caption changes once and the
// blink repaints the lamp twice. Each frame goes through the platform's backing store as on
// screen. Beside it the floor: a plain QLabel in the same font and size whose text changes
// once a second and which is repainted twice more.
//
// usage: lamp_bench [seconds [picture.png]]
// (QT_QPA_PLATFORM=offscreen by default; QT_SCALE_FACTOR as set). It refuses to report
// figures when either display drew no text.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPalette>
#include <QTime>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "controls/Labels.h"

namespace {

// Counts the paint events of a widget and the device pixels they cover.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
    int paints = 0;
    double pixels = 0;

    // Runs the step, then waits for its repaint (at most a second; a frame that never comes
    // is counted as missed).
    void Frame(const std::function<void()>& step) {
        const int before = paints;
        step();
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(1000);
        while (paints == before && bound.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        missed += paints == before;
    }
    int missed = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == widget_ && event->type() == QEvent::Paint) {
            ++paints;
            const qreal ratio = widget_->devicePixelRatioF();
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += r.width() * r.height() * ratio * ratio;
        }
        return false;
    }

private:
    QWidget* widget_;
};

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

QString Hms(int seconds) {
    return QTime(0, 0).addSecs(seconds).toString(QStringLiteral("hh:mm:ss"));
}

struct Figures {
    double microsecondsPerSecond;
    double kibPerSecond;
    int ink;     // pixels of the text at the end
    int missed;  // frames that were not repainted
};

// Pixels far from the background's colour: a display that draws nothing has none.
int Ink(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    const QColor background = image.pixelColor(0, 0);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ink += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                       std::abs(c.blue() - background.blue()) >
                   192;
        }
    return ink;
}

// 'second(i)' is one simulated second: it changes the caption and repaints twice.
Figures Measure(QWidget& widget, int seconds,
                const std::function<void(PaintCounter&, int)>& second) {
    PaintCounter counter(&widget);
    widget.show();
    for (int i = 0; i < 5; ++i) second(counter, 100000 + i);  // warm the caches
    counter.pixels = 0;
    counter.missed = 0;
    const double start = ThreadSeconds();
    for (int i = 0; i < seconds; ++i) second(counter, 86399 - i);
    const double spent = ThreadSeconds() - start;
    const int ink = Ink(widget);
    widget.hide();
    return {spent / seconds * 1e6, counter.pixels * 4 / 1024 / seconds, ink, counter.missed};
}

QFont DisplayFont() {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(80);
    return font;
}

// The remaining-time display blinking through a countdown.
Figures MeasureLamp(int seconds, const char* picture) {
    TTriStateLamp lamp;
    lamp.SetAutoSize(false);
    lamp.setGeometry(0, 0, 320, 80);
    lamp.setFont(DisplayFont());
    lamp.setAlignment(Qt::AlignCenter);
    // The blink's colours are written here, one repaint each, as the flicker driver writes
    // them; the driver's own timer stays off (a lamp whose on and off colours are the same
    // takes any colour), so that it cannot write the same colour first and leave a frame
    // unpainted.
    lamp.SetOnColor(lamp.OffColor());
    bool yellow = false;
    const Figures figures = Measure(lamp, seconds, [&](PaintCounter& c, int i) {
        c.Frame([&] { lamp.SetCaption(Hms(i)); });
        for (int blink = 0; blink < 2; ++blink)
            c.Frame([&] { lamp.ApplyLampColor((yellow = !yellow) ? clYellow : clBtnFace); });
    });
    if (picture) lamp.grab().save(QString::fromLocal8Bit(picture));
    return figures;
}

// A dark theme's palette: light text on dark faces, so that the caption on the yellow of the
// blink is drawn in another colour than on the off face.
QPalette DarkPalette() {
    QPalette dark;
    for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
        dark.setColor(role, QColor(0x30, 0x30, 0x30));
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(role, QColor(0xee, 0xee, 0xee));
    return dark;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;

    const Figures lampFigures = MeasureLamp(seconds, argc > 2 ? argv[2] : nullptr);

    QLabel label;
    label.setGeometry(0, 0, 320, 80);
    label.setFont(DisplayFont());
    label.setAlignment(Qt::AlignCenter);
    label.setAutoFillBackground(true);
    const Figures floorFigures = Measure(label, seconds, [&](PaintCounter& c, int i) {
        c.Frame([&] { label.setText(Hms(i)); });
        for (int blink = 0; blink < 2; ++blink) c.Frame([&] { label.update(); });
    });

    QApplication::setPalette(DarkPalette());
    const Figures darkFigures = MeasureLamp(seconds, nullptr);

    for (const Figures& f : {lampFigures, floorFigures, darkFigures})
        if (f.ink == 0 || f.missed > 0) {
            std::fprintf(stderr, "lamp_bench: a display drew no text or missed %d frames\n",
                         f.missed);
            return 1;
        }
    std::printf("scale %.2f, %d seconds of countdown\n", label.devicePixelRatioF(), seconds);
    std::printf("%-30s %12s %12s %10s\n", "", "CPU us/s", "KiB drawn/s", "ink px");
    std::printf("%-30s %12.0f %12.1f %10d\n", "lamp", lampFigures.microsecondsPerSecond,
                lampFigures.kibPerSecond, lampFigures.ink);
    std::printf("%-30s %12.0f %12.1f %10d\n", "lamp, dark palette",
                darkFigures.microsecondsPerSecond, darkFigures.kibPerSecond, darkFigures.ink);
    std::printf("%-30s %12.0f %12.1f %10d\n", "floor: plain label",
                floorFigures.microsecondsPerSecond, floorFigures.kibPerSecond, floorFigures.ink);
    return 0;
}
