// The tray icon's bookkeeping and its clicks: the commands refuse what they cannot carry
// out, the tip comes from its Shift_JIS bytes, and each click reaches the window as its
// callback message with the icon's id and the mouse message.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstring>
#include <vector>

#include "platform/ShiftJis.h"
#include "platform/shell/ShellApi.h"

namespace {

constexpr uint32_t kCallback = 1124;

struct Window {
    std::vector<TMessage> got;
    HWND wnd = AllocateHWnd([this](TMessage& m) { got.push_back(m); });
    ~Window() { DeallocateHWnd(wnd); }
    // What arrives once the queue has been run through.
    std::vector<TMessage> Take() {
        bool drained = false;
        QTimer::singleShot(0, [&] { drained = true; });
        while (!drained) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return std::exchange(got, {});
    }
};

NOTIFYICONDATAA Icon(HWND wnd, uint32_t id, uint32_t flags, const char* tipUtf8 = "") {
    NOTIFYICONDATAA d;
    d.hWnd = wnd;
    d.uID = id;
    d.uFlags = flags;
    d.uCallbackMessage = kCallback;
    const std::string tip = Utf8ToSjis(tipUtf8);
    std::memcpy(d.szTip, tip.data(), std::min(tip.size(), sizeof d.szTip));
    return d;
}

TEST(ShellNotifyIcon, CommandsRefuseWhatTheyCannotCarryOut) {
    Window w;
    const NOTIFYICONDATAA d = Icon(w.wnd, 7, NIF_MESSAGE | NIF_TIP, "a");
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d)) << "no such icon yet";
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d)) << "added twice";
    EXPECT_FALSE(Shell_NotifyIconA(99, &d));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d)) << "removed twice";
    EXPECT_TRUE(NotifyIconTips().empty());
}

TEST(ShellNotifyIcon, TipIsReadFromItsShiftJisBytesWithinTheField) {
    Window w;
    const char* tip = "Zolvane 左(見える)-右（隠れる）click ";
    NOTIFYICONDATAA d = Icon(w.wnd, 1, NIF_TIP, tip);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    ASSERT_EQ(NotifyIconTips().size(), 1u);
    EXPECT_EQ(NotifyIconTips()[0], QString::fromUtf8(tip));
    // A field filled to its last byte has no NUL: the tip ends with the field.
    std::memset(d.szTip, 'x', sizeof d.szTip);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
    EXPECT_EQ(NotifyIconTips()[0], QString(int(sizeof d.szTip), QChar('x')));
    // A change without NIF_TIP keeps the tip.
    NOTIFYICONDATAA plain = Icon(w.wnd, 1, 0, "other");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &plain));
    EXPECT_EQ(NotifyIconTips()[0], QString(int(sizeof d.szTip), QChar('x')));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
}

TEST(ShellNotifyIcon, ClicksComeBackAsTheCallbackMessage) {
    Window w;
    const NOTIFYICONDATAA d = Icon(w.wnd, 3, NIF_MESSAGE);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        LPARAM mouse;
    };
    const Case cases[] = {{QSystemTrayIcon::Trigger, WM_LBUTTONUP},
                          {QSystemTrayIcon::Context, WM_RBUTTONUP},
                          {QSystemTrayIcon::DoubleClick, WM_LBUTTONDBLCLK},
                          {QSystemTrayIcon::MiddleClick, WM_MBUTTONUP}};
    for (const Case& c : cases) {
        ActivateNotifyIcons(c.reason);
        const std::vector<TMessage> got = w.Take();
        ASSERT_EQ(got.size(), 1u) << c.reason;
        EXPECT_EQ(got[0].Msg, kCallback);
        EXPECT_EQ(got[0].WParam, 3u);
        EXPECT_EQ(got[0].LParam, c.mouse) << c.reason;
    }
    ActivateNotifyIcons(QSystemTrayIcon::Unknown);
    EXPECT_TRUE(w.Take().empty());
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
    ActivateNotifyIcons(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(w.Take().empty()) << "a click on a removed icon";
}

// An icon added without a callback message reports no clicks until one is given.
TEST(ShellNotifyIcon, NoCallbackMessageNoClicks) {
    Window w;
    const NOTIFYICONDATAA silent = Icon(w.wnd, 4, NIF_TIP, "t");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &silent));
    ActivateNotifyIcons(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(w.Take().empty());
    const NOTIFYICONDATAA withMessage = Icon(w.wnd, 4, NIF_MESSAGE);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &withMessage));
    ActivateNotifyIcons(QSystemTrayIcon::Trigger);
    EXPECT_EQ(w.Take().size(), 1u);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &withMessage));
}

}  // namespace
