// The desktop's tray host followed on a real X display: a host that takes the X11 tray
// selection is reported as it comes and as it goes, without anyone asking again.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSignalSpy>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/shell/ShellApi.h"
#include "tests/support/VirtualDisplay.h"

namespace {

std::unique_ptr<VirtualDisplay> display;
std::string displayError;

// A tray host of our own: a window owning _NET_SYSTEM_TRAY_S0 for as long as its connection
// lives.
class SelectionOwner {
public:
    explicit SelectionOwner(const std::string& name) : c_(xcb_connect(name.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char* atomName = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, uint16_t(strlen(atomName)), atomName), nullptr);
        if (atom) xcb_set_selection_owner(c_, w, atom->atom, XCB_CURRENT_TIME);
        free(atom);
        xcb_flush(c_);
    }
    ~SelectionOwner() { xcb_disconnect(c_); }

private:
    xcb_connection_t* c_;
};

TEST(TrayWatch, FollowsTheX11TrayHostAsItComesAndGoes) {
    if (!display) GTEST_SKIP() << displayError;
    QSignalSpy changes(&TTrayHostWatch::Instance(), &TTrayHostWatch::AvailabilityChanged);
    EXPECT_FALSE(TrayHostAvailable()) << "a tray host before there is one";
    {
        SelectionOwner host(display->Name());
        ASSERT_TRUE(changes.wait(5000)) << "the host's coming was not noticed";
        EXPECT_TRUE(changes.last().at(0).toBool());
        EXPECT_TRUE(TrayHostAvailable());
        changes.clear();
    }
    ASSERT_TRUE(changes.wait(5000)) << "the host's going was not noticed";
    EXPECT_FALSE(changes.last().at(0).toBool());
    EXPECT_FALSE(TrayHostAvailable());
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Only the tests need the display, not their listing.
    if (!GTEST_FLAG_GET(list_tests)) display = VirtualDisplay::Start(false, &displayError);
    if (display) {
        setenv("DISPLAY", display->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // No StatusNotifier host: no session bus at all.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int status;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    display.reset();
    return status;
}
