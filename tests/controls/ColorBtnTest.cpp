/*
 * Checks the painted face of a colour button pixel by pixel: bevel, focus frame, caption and
 * dotted rectangle. Most tests build a button with MakeButton, paint it through Face with chosen
 * state bits and compare pixels or the bounding box of the text. The focus tests instead show a
 * real window and grab the button, because being active or focused depends on the widget and not
 * on a state bit. Expected shades come from Lighten and Darken, which have their own test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "ControlsTestSupport.h"
#include "controls/ColorBtn.h"

namespace {

// The three channels differ, so a swap of red and blue would show. Lightened by 128 this face
// clamps to white, darkened by 128 it is 0x102030.
constexpr TColor kFace{0x90A0B0};
constexpr QSize kSize{80, 30};

// A button whose text pixels have exactly the pen's colour.
std::unique_ptr<TColorBtn> MakeButton(const QString& caption = {}, TColor face = kFace) {
    auto b = std::make_unique<TColorBtn>();
    QFont font("Noto Sans", 10);
    font.setStyleStrategy(QFont::NoAntialias);
    b->setFont(font);
    b->SetCaption(caption);
    b->SetColor(face);
    b->resize(kSize);
    return b;
}

// Paints the face without showing the widget; 'state' stands in for what the system would pass.
// The magenta ground makes a pixel that DrawFace leaves out differ from the expected colours.
QImage Face(TColorBtn& b, unsigned state, QSize size = kSize) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    b.DrawFace(painter, QRect(QPoint(0, 0), size), state);
    return image;
}

TColor TextColor(const TColorBtn& b) { return FromQColor(b.palette().color(QPalette::ButtonText)); }

// Bounding box of the pixels that are exactly 'ink', empty when there are none. The outer 3 pixels
// are left out: a focus frame of 1 and a bevel of 2 could otherwise count as text.
std::optional<QRect> TextBox(const QImage& image, TColor ink) {
    return InkBox(image, image.rect().adjusted(3, 3, -3, -3), [ink](TColor c) { return c == ink; });
}

// Checks BevelWidth rings starting `inset` pixels in from the edge.
void ExpectBevel(const QImage& image, int inset, int width, TColor topLeft, TColor bottomRight) {
    // Ring i runs from (inset + i) to the mirrored pixel on the far side: in an 80 x 30 image with
    // inset 1, ring 1 has l = t = 2, r = 77 and b = 27. The two mixed corners belong to the
    // bottom-right colour.
    const int w = image.width(), h = image.height();
    for (int i = 0; i < width; ++i) {
        SCOPED_TRACE(i);
        const int l = inset + i, t = inset + i, r = w - 1 - inset - i, b = h - 1 - inset - i;
        EXPECT_EQ(PixelAt(image, l, t), topLeft);
        EXPECT_EQ(PixelAt(image, w / 2, t), topLeft);
        EXPECT_EQ(PixelAt(image, l, h / 2), topLeft);
        EXPECT_EQ(PixelAt(image, r, t), bottomRight);  // top-right corner
        EXPECT_EQ(PixelAt(image, l, b), bottomRight);  // bottom-left corner
        EXPECT_EQ(PixelAt(image, r, b), bottomRight);
        EXPECT_EQ(PixelAt(image, r, h / 2), bottomRight);
        EXPECT_EQ(PixelAt(image, w / 2, b), bottomRight);
    }
    // The first pixel inside the last ring must be face again, or the bevel is too wide. This
    // holds for kFace only, with no caption reaching that pixel.
    EXPECT_EQ(PixelAt(image, inset + width, h / 2), ColorToRGB(kFace));
}

// Channels clamp one by one and never carry into each other: 0x90 + 0x80 stops at 0xFF, 0xB0 -
// 0xC0 stops at 0, and navy's 0x80 - 0x40 leaves 0x40.
TEST(ColorBtnColours, LightenAndDarkenClampEachChannel) {
    EXPECT_EQ(Lighten(TColor(0x90A0B0), 128), TColor(0xFFFFFF));
    EXPECT_EQ(Lighten(TColor(0x102030), 16), TColor(0x203040));
    EXPECT_EQ(Darken(TColor(0x90A0B0), 128), TColor(0x102030));
    EXPECT_EQ(Darken(TColor(0x90A0B0), 192), clBlack);
    EXPECT_EQ(Darken(clNavy, 64), TColor(0x400000));
}

// Only cbStd swaps its light and dark edges when pressed; cbLowered and cbRaised look the same in
// both states.
TEST(ColorBtnFace, BevelFollowsStyleAndPress) {
    struct Case {
        TColorBtnBevel style;
        bool pressed;
        bool lowered;
    };
    const TColor light = Lighten(kFace, 128), dark = Darken(kFace, 128);
    for (int width : {2, 3}) {
        for (Case c : {Case{cbStd, false, false}, Case{cbStd, true, true},
                       Case{cbLowered, false, true}, Case{cbLowered, true, true},
                       Case{cbRaised, false, false}, Case{cbRaised, true, false}}) {
            SCOPED_TRACE(testing::Message() << "style " << int(c.style) << " pressed " << c.pressed
                                            << " width " << width);
            auto b = MakeButton();
            b->SetBevelStyle(c.style);
            b->SetBevelWidth(width);
            const QImage image = Face(*b, c.pressed ? unsigned(odsSelected) : 0u);
            ExpectBevel(image, 0, width, c.lowered ? dark : light, c.lowered ? light : dark);
        }
    }
}

TEST(ColorBtnFace, BevelWidthIsAtLeastOne) {
    auto b = MakeButton();
    b->SetBevelWidth(0);
    EXPECT_EQ(b->BevelWidth(), 1);
    b->SetBevelWidth(-4);
    EXPECT_EQ(b->BevelWidth(), 1);
    ExpectBevel(Face(*b, 0), 0, 1, Lighten(kFace, 128), Darken(kFace, 128));
}

TEST(ColorBtnFace, FocusDrawsTheDarkFrameAndMovesTheBevelIn) {
    auto b = MakeButton();
    const QImage image = Face(*b, odsFocus);
    // All channels of kFace are below 192, so the frame comes out black. It takes the outermost
    // pixel, which moves the bevel from inset 0 to 1.
    const TColor frame = Darken(kFace, 192);
    for (QPoint p : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 29), QPoint(79, 29), QPoint(40, 0),
                     QPoint(0, 15), QPoint(79, 15), QPoint(40, 29)})
        EXPECT_EQ(PixelAt(image, p.x(), p.y()), frame) << p.x() << "," << p.y();
    ExpectBevel(image, 1, 2, Lighten(kFace, 128), Darken(kFace, 128));
    // Focus without being the active button draws no dotted rectangle.
    EXPECT_EQ(PixelAt(image, 3, 3), ColorToRGB(kFace));
}

// The button keeps its default style for the first half. A press moves the text by one pixel right
// and down there, while the fixed styles must paint identical images, caption included.
TEST(ColorBtnFace, PressedCbStdShiftsTheCaptionOnly) {
    auto b = MakeButton("Ab");
    const auto up = TextBox(Face(*b, 0), TextColor(*b));
    const auto down = TextBox(Face(*b, odsSelected), TextColor(*b));
    ASSERT_TRUE(up && down);
    EXPECT_EQ(*down, up->translated(1, 1));

    for (TColorBtnBevel fixed : {cbRaised, cbLowered}) {
        b->SetBevelStyle(fixed);
        EXPECT_EQ(Face(*b, 0), Face(*b, odsSelected)) << int(fixed);
    }
}

// A disabled caption is drawn twice: a light copy one pixel right and down, and a dark copy on top
// of it. The normal text colour must not appear at all.
TEST(ColorBtnFace, DisabledCaptionIsEngraved) {
    auto b = MakeButton("Ab");
    b->setEnabled(false);
    const QImage image = Face(*b, 0);
    const TColor light = Lighten(kFace, 128), dark = Darken(kFace, 64);
    EXPECT_FALSE(TextBox(image, TextColor(*b)));
    const auto darkBox = TextBox(image, dark);
    const auto lightBox = TextBox(image, light);
    ASSERT_TRUE(darkBox && lightBox);
    EXPECT_EQ(lightBox->bottomRight(), darkBox->bottomRight() + QPoint(1, 1));
    // Every dark pixel has the light copy one down and right, unless dark covers it.
    int checked = 0;
    // TextBox stays 3 pixels off the edges, so x + 1 and y + 1 are still inside the image.
    for (int y = darkBox->top(); y <= darkBox->bottom(); ++y)
        for (int x = darkBox->left(); x <= darkBox->right(); ++x) {
            if (PixelAt(image, x, y) != dark || PixelAt(image, x + 1, y + 1) == dark) continue;
            EXPECT_EQ(PixelAt(image, x + 1, y + 1), light) << x << "," << y;
            ++checked;
        }
    // Without this count the loop could pass without having compared a single pixel.
    EXPECT_GT(checked, 0);
}

// First and last row of each run of rows that contain 'ink', from top to bottom; a row without ink
// ends a run. One band is one text line only if no glyph has a detached part such as the dot of an
// i, which holds for "Re" and "Start".
std::vector<std::pair<int, int>> InkBands(const QImage& image, TColor ink) {
    std::vector<std::pair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        for (int x = 0; x < image.width() && !any; ++x) any = PixelAt(image, x, y) == ink;
        if (any && !inBand) bands.push_back({y, y});
        if (any) bands.back().second = y;
        inBand = any;
    }
    return bands;
}

TEST(ColorBtnCaption, SeparatorSplitsTheCaptionIntoCentredLines) {
    const QSize size(90, 60);
    auto b = MakeButton("Re|Start");
    b->resize(size);
    // With no separator set, the bar is an ordinary character and the caption stays on one line.
    EXPECT_EQ(InkBands(Face(*b, 0, size), TextColor(*b)).size(), 1u);

    // Set after the caption, so the separator must also act on a caption that is already there.
    b->SetCaptionSeparator('|');
    EXPECT_EQ(b->CaptionLines(), "Re\nStart");
    const QImage image = Face(*b, 0, size);
    const auto bands = InkBands(image, TextColor(*b));
    ASSERT_EQ(bands.size(), 2u);
    for (auto [top, bottom] : bands) {
        const auto box = InkBox(image, QRect(0, top, size.width(), bottom - top + 1),
                                [&](TColor c) { return c == TextColor(*b); });
        ASSERT_TRUE(box);
        // Blank columns on each side of the line. They may differ by a few pixels, since glyphs do
        // not fill their advance width evenly and an odd remainder cannot be halved.
        const int left = box->left(), right = size.width() - 1 - box->right();
        EXPECT_LE(std::abs(left - right), 3) << "line at " << top;
    }
}

TEST(ColorBtnCaption, CentredVerticallyWithTheOddPixelAtTheBottom) {
    auto b = MakeButton("Ab");
    QImage scratch(10, 10, QImage::Format_RGB32);
    QPainter painter(&scratch);
    painter.setFont(b->font());
    // The text height depends on the installed font, so it is measured and the cases are built
    // around it.
    const int text =
        painter.boundingRect(QRect(0, 0, 76, 100), Qt::AlignHCenter | Qt::TextWordWrap, "Ab")
            .height();
    struct Case {
        int height, top, bottom;
    };
    // Free height 7: 3 above, 4 below; 6: 3 and 3; text taller by 4: 2 out at each side.
    for (Case c : {Case{text + 7, 3, 4}, Case{text + 6, 3, 3}, Case{text - 4, -2, -2}}) {
        // The rectangle starts at y = 10 so that an ignored origin shows. With 7 pixels free the
        // text begins at 13 and its last row is 4 above the bottom.
        const QRect r(0, 10, 80, c.height);
        const QRect t = b->CaptionRect(painter, r, "Ab");
        EXPECT_EQ(t.top() - r.top(), c.top) << c.height;
        EXPECT_EQ(r.bottom() - (t.top() + text - 1), c.bottom) << c.height;
        EXPECT_EQ(t.left(), r.left() + 1);
        EXPECT_EQ(t.right(), r.right() - 1);
    }
}

// W has no descender, so only the underline can move the bottom of the box down. The 3 pixels of
// slack in width are less than an ampersand takes.
TEST(ColorBtnCaption, AmpersandsMarkAcceleratorsAndADoubleOneShows) {
    auto b = MakeButton("W");
    const TColor ink = TextColor(*b);
    const auto plain = TextBox(Face(*b, 0), ink);
    b->SetCaption("&W");
    const auto accel = TextBox(Face(*b, 0), ink);
    b->SetCaption("&&W");
    const auto doubled = TextBox(Face(*b, 0), ink);
    ASSERT_TRUE(plain && accel && doubled);
    EXPECT_GT(accel->bottom(), plain->bottom());      // underlined
    EXPECT_LE(accel->width(), plain->width() + 3);    // no ampersand shown
    EXPECT_GT(doubled->width(), plain->width() + 3);  // one ampersand shown
}

TEST(ColorBtnCaption, SystemFaceColourIsResolvedThroughThePalette) {
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Button, QColor(0x40, 0x80, 0xC0));
    QApplication::setPalette(palette);
    auto b = MakeButton({}, clBtnFace);
    const QImage image = Face(*b, 0);
    // The palette belongs to the whole application. It is put back after painting, which needs it,
    // and before the checks, so later tests see the usual colours.
    QApplication::setPalette(saved);
    // TColor keeps red in the lowest byte, so the QColor 40 80 C0 reads 0xC08040.
    const TColor rgb(0xC08040);
    EXPECT_EQ(PixelAt(image, 40, 15), rgb);
    EXPECT_EQ(PixelAt(image, 0, 0), Lighten(rgb, 128));
    EXPECT_EQ(PixelAt(image, 79, 29), Darken(rgb, 128));
}

// A shown window whose focus the tests move.
struct FocusWindow {
    // Declared as a value: adding the widgets to its layout makes them its children, so they are
    // deleted with it and the raw pointers below own nothing.
    QWidget window;
    TColorBtn* button;
    QLineEdit* edit;
    QPushButton* other;
    explicit FocusWindow(TColor face) {
        auto* layout = new QVBoxLayout(&window);
        button = new TColorBtn;
        button->SetColor(face);
        button->setFixedSize(kSize);
        edit = new QLineEdit;
        other = new QPushButton("other");
        layout->addWidget(button);
        layout->addWidget(edit);
        layout->addWidget(other);
        window.show();
        // Keyboard focus takes effect only in an active window, so the window is shown, activated
        // and its events handled before a test calls setFocus.
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
    // Goes through the widget's own painting, so frame and dots follow its real focus and active
    // state, unlike Face.
    QImage Grab() { return button->grab().toImage(); }
};

// For kFace the XOR of equal values gives 0, black. Navy 0x800000 is XOR-ed with its inverse
// 0x7FFFFF, which gives white. 0x000081 is dark but not a standard colour, so its dots stay black.
TEST(ColorBtnFocus, FocusedActiveButtonShowsFrameAndDottedRectangle) {
    struct Case {
        TColor face;
        TColor dot;
    };
    // The dots are the face XOR-ed with the draw's background: the face itself (black
    // dots), or its inverse on the eight dark standard colours (white dots on navy).
    for (Case c : {Case{kFace, clBlack}, Case{clNavy, clWhite}, Case{clBlack, clWhite},
                   Case{TColor(0x000081), clBlack}}) {
        SCOPED_TRACE(c.face.Value());
        FocusWindow w(c.face);
        w.button->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(w.button->hasFocus());
        EXPECT_TRUE(w.button->IsActive());
        const QImage image = w.Grab();
        EXPECT_EQ(PixelAt(image, 0, 0), Darken(c.face, 192));
        // The rectangle runs inside frame and bevel, at 3 pixels in, every other pixel.
        const int right = kSize.width() - 4, bottom = kSize.height() - 4;
        for (QPoint p : {QPoint(3, 3), QPoint(5, 3), QPoint(3, 5), QPoint(right - 1, 3),
                         QPoint(right, 4), QPoint(4, bottom - 1), QPoint(right, bottom)}) {
            // A pixel of the rectangle is a dot when x + y is even: (3,3), (5,3) and (76,26) are
            // dots. (4,25) has the odd sum 29 and lies just inside the corner, so it shows the
            // face.
            const TColor expected = (p.x() + p.y()) % 2 == 0 ? c.dot : ColorToRGB(c.face);
            EXPECT_EQ(PixelAt(image, p.x(), p.y()), expected) << p.x() << "," << p.y();
        }
        EXPECT_EQ(PixelAt(image, 4, 3), ColorToRGB(c.face));
        EXPECT_EQ(PixelAt(image, 4, 4), ColorToRGB(c.face));  // inside the rectangle
    }
}

// The frame follows the active role, the dotted rectangle the focus itself, so a default button
// can show the first without the second.
TEST(ColorBtnFocus, DefaultButtonIsActiveWhileAnEditHasTheFocus) {
    FocusWindow w(kFace);
    w.button->setDefault(true);
    w.edit->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(w.button->IsActive());
    QImage image = w.Grab();
    EXPECT_EQ(PixelAt(image, 0, 0), Darken(kFace, 192));
    EXPECT_EQ(PixelAt(image, 3, 3), ColorToRGB(kFace));  // no dotted rectangle

    // Another push button with the focus takes the active role.
    w.other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(w.button->IsActive());
    image = w.Grab();
    // With the frame gone the bevel is back at the edge, so the corner pixel is its light colour.
    EXPECT_EQ(PixelAt(image, 0, 0), Lighten(kFace, 128));
}

}  // namespace
