#pragma once
// A control's face kept on the X server, for a control whose whole face changes often
// between a few looks (a lamp blinking between two colours). Each look is a server-side
// picture; showing it again is a copy the server makes, and a look whose content changed is
// sent only where it changed. Through the backing store every such repaint would send the
// whole face through the X socket. The pictures are drawn by the control's own painting
// code, so they hold exactly what it would have put into the backing store.
//
// A face that is a solid background with characters on it (a clock's digits) can also be
// kept as cells: each character's picture, on the background, is drawn once per look and
// kept on the server, and a changed character is then shown by copies the server makes
// (the character's picture into the look, the background filled where a wider character
// was), with nothing painted or sent as pixels. A caller gives, for a text, where each of its
// characters goes and which of its pictures it shows (Cells), and how to draw a picture
// (CellSource::paint); for a text it cannot vouch for it gives nothing, and the look is then
// painted where 'changed' says, as without cells.
//
// A status panel's clock, say, would give for "12:34:56" the panel's colour as the background
// (the face must be that colour alone wherever no character's picture is), for each
// character the device rectangle its drawing touches (the pen position plus the glyph's ink
// box, each made whole pixels as it is drawn), numbered 0 to 9 for the digits and 10 for ':',
// the eleven ink boxes' sizes, and a paint that draws a character with its ink box's top left
// at (0, 0). Text of other characters before the digits can be cells too, given numbers and
// pictures of their own; otherwise the layout gives nothing for it.

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QPainter;
class QWidget;
struct xcb_connection_t;
struct xcb_rectangle_t;

class TServerFace {
public:
    // Null unless 'widget' has a native window on an X display whose pixels are 24-bit true
    // colour with 32 bits per pixel, as the pictures are sent.
    static std::unique_ptr<TServerFace> For(QWidget* widget);
    // Switches 'widget' between a face kept in 'face' and Qt's own painting: with a face, the
    // widget has a window of its own (its parents and the widgets beside it keep theirs) and
    // is painted on the screen. True when a face has been made, so that what its pictures
    // were drawn with is to be taken afresh.
    static bool Switch(QWidget* widget, std::unique_ptr<TServerFace>& face, bool use);
    // A face is made after its widget's first paint, not at its show: as Qt gives the widget
    // a window of its own it waits for the X server's answers four times, which would hold
    // back the window's map and first frame. The widget sets 'pending' at its show while it
    // has no face and calls this from its paints without one: 'make' then runs once, from
    // the event loop, while the widget is still visible.
    static void MakeAfterPaint(QWidget* widget, bool& pending, std::function<void()> make);
    ~TServerFace();
    TServerFace(const TServerFace&) = delete;
    TServerFace& operator=(const TServerFace&) = delete;

    // Paints part of a look: the painter's device is the look's picture (at the widget's
    // device pixel ratio), clipped to the part; 'exposed' is the part in logical pixels.
    using Painter = std::function<void(QPainter& painter, const QRect& exposed)>;

    // Shows 'exposed' (logical pixels) of the look 'look' (say, the face's colour) showing
    // 'text'. A look's picture is drawn again where 'changed' says, given the text it holds,
    // when that differs from 'text'; wholly when 'changed' gives nothing, the look is new or
    // the widget's size or pixel ratio has changed.
    void Show(uint64_t look, const QString& text, const QRegion& exposed,
              const std::function<std::optional<QRegion>(const QString& before)>& changed,
              const Painter& paint);

    // A text laid out as cells, in device pixels. The face under the places is 'background'
    // alone and each place holds its character's picture whole: the places lie inside the
    // face and none overlaps another, and a character's picture, drawn on the background,
    // covers everything the character's drawing touches there (its ink box, say). A place
    // has the size of the picture it shows (CellSource::sizes).
    struct Cells {
        QColor background;
        std::vector<QRect> places;
        // Which picture each place shows: a small number the caller chooses (a character's
        // index in its set), the same for the same picture in every text of the look.
        std::vector<int> pictures;
    };
    struct CellSource {
        // Gives in 'cells' (its vectors kept from one text to the next) the cells of 'text' in
        // the look being shown; false when the text is not drawn as cells (a character that
        // may reach into its neighbour's place, say).
        std::function<bool(const QString& text, Cells& cells)> layout;
        // Draws picture 'picture' on a picture of its place's size already filled with the
        // background; device pixels, unscaled, the place's top left at (0, 0).
        std::function<void(QPainter& painter, int picture)> paint;
        // The size of every picture, by its number (device pixels). All of a look's pictures
        // are drawn together, once, and sent in one piece.
        std::span<const QSize> sizes;
        // A number the caller changes whenever the sizes change (a count of the times they
        // were made, say): a look's pictures are taken as kept while it is the same, without
        // comparing every size at every show.
        uint64_t sizesKey = 0;
    };
    // As Show, where the look's picture and the text's are both cells: only copies. A look
    // made new is painted whole through 'paint', which must draw the same as the cells.
    void Show(uint64_t look, const QString& text, const QRegion& exposed,
              const std::function<std::optional<QRegion>(const QString& before)>& changed,
              const Painter& paint, const CellSource& cells);
    // Shows 'exposed' of the look 'look' showing 'text' from what the server holds already,
    // by copies alone, without a paint event: a blink, or a text whose every cell's picture
    // is kept. False, having asked nothing of the server, where that would need painting:
    // the look is not there, the widget's size, pixel ratio or window has changed, or the
    // text differs from the look's and is not cells whose pictures are all there.
    bool ShowKept(uint64_t look, const QString& text, const QRect& exposed,
                  const CellSource& cells);
    // Whether the look 'look' is kept with 'text' on it, so that showing it is one copy.
    bool Holds(uint64_t look, const QString& text) const;
    // How a change waiting for the end of the pass is shown from what the server holds
    // (copies alone); false where that would need painting. Given once, by the widget.
    void ShowKeptChangesBy(std::function<bool(const QRect& part)> showKept) {
        showKept_ = std::move(showKept);
    }
    // Shows a change of the widget in 'part' when the pass of its thread's event loop ends
    // (before it sleeps), before what the faces have asked of the server goes out: what
    // changed in one pass is shown once, by copies from what the server holds, and every
    // face's requests of that pass go out in one write. Where that shows nothing (false), the
    // widget is repainted there. Asked again before then, the parts add up (to the rectangle
    // around them: the look's picture holds the whole face, so a copy of more shows the same).
    void ShowChangeAtPassEnd(const QRect& part);
    // A paint has shown 'region' of the widget: a change waiting there is shown already.
    void ShownByPaint(const QRegion& region);
    // Forgets every look, when what they were drawn with has changed.
    void Forget();
    // Sends what has been asked of the server and not yet sent.
    void Flush();
    // How many parts of looks were painted and sent as pixels so far.
    unsigned Painted() const { return painted_; }
    // How many times a look was shown in the window, and the look and text shown last.
    unsigned Shown() const { return shown_; }
    uint64_t ShownLook() const { return looks_.empty() ? 0 : looks_.front().look; }
    QString ShownText() const { return looks_.empty() ? QString() : looks_.front().text; }

private:
    struct Look {
        uint64_t look = 0;
        QString text;
        uint32_t pixmap = 0;
        // The cells of 'text' when the look's picture holds them and nothing else.
        bool hasCells = false;
        Cells cells;
        // The pictures of the cells side by side on the server, and where each is there.
        uint32_t pictures = 0;
        std::vector<QRect> placeOf;
        uint64_t sizesKey = 0;
        // A context that fills with the cells' background, and that colour.
        uint32_t fill = 0;
        uint32_t fillPixel = 0;
    };
    TServerFace(QWidget* widget, xcb_connection_t* connection, uint32_t window, uint8_t depth);
    QRect DeviceRect(const QRectF& logical) const;
    // The widget's size in device pixels at 'ratio'.
    QSize DeviceSizeAt(qreal ratio) const;
    // The cells of 'text' as 'source' lays them out, in 'cells', when they fit the face.
    bool CellsOf(const QString& text, const CellSource& source, Cells& cells) const;
    // Whether the look's pictures on the server are those 'source' gives the sizes of.
    static bool PicturesKept(const Look& look, const CellSource& source);
    // Copies 'exposed' (logical pixels) of the front look into the window.
    void CopyToWindow(const QRegion& exposed);
    void CopyToWindow(const QRect& exposed);
    // The copy request of one part, unsent.
    void CopyPart(const QRect& logical);
    // Draws 'device' (device pixels) of the look through 'paint' and sends it to 'pixmap'.
    void Send(uint32_t pixmap, const QRect& device, const Painter& paint);
    // Shows 'now' in place of the look's cells by copies on the server; false, having asked
    // nothing of it, when the pictures could not be made.
    bool ShowCells(Look& look, const Cells& now, const CellSource& source);
    // Draws all the pictures of the look's cells and sends them, unless they are there.
    void MakePictures(Look& look, const QColor& background, const CellSource& source);
    // Sends 'image' (RGB32, device pixels) to 'pixmap' at 'at'.
    void Put(uint32_t pixmap, const QImage& image, const QRect& part, QPoint at);
    void Drop(Look& look);
    // The requests wait until the pass of the event loop ends, so that what one pass draws
    // goes out in one write: with the window's own repaint, when that comes later in the pass.
    void FlushAtPassEnd();
    // Hooks the face's work at the end of the pass to the widget's thread's event loop; false
    // where it has none.
    bool WaitForPassEnd();
    // What the faces do as a pass of the event loop ends: their shows, then one write.
    static void PassEnded();
    // Shows the change waiting for the end of the pass.
    void ShowWaitingChange();

    QWidget* widget_;
    xcb_connection_t* connection_;
    uint32_t window_;
    uint8_t depth_;
    uint32_t gc_ = 0;
    QSize deviceSize_;
    qreal ratio_ = 1;
    // Most recently shown first.
    std::vector<Look> looks_;
    // Where a part of a look is drawn before it is sent, and its rows as they are sent.
    QImage scratch_;
    std::vector<uint8_t> rows_;
    // Parts of looks painted through the control's painting code, for tests and benchmarks.
    unsigned painted_ = 0;
    unsigned shown_ = 0;
    // The cells of the text being shown, laid out before they take the place of a look's: its
    // vectors and those of the looks' cells are swapped, not made again, at every change.
    Cells laid_;
    // What a change of cells leaves to the background, as rectangles cut and as sent.
    std::vector<QRect> left_;
    std::vector<xcb_rectangle_t> fills_;
    // What is to be shown at the end of the event loop's pass, and whether requests wait.
    std::function<bool(const QRect&)> showKept_;
    QRect pendingChange_;
    bool unsent_ = false;
};
