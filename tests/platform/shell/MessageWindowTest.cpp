// Hidden message windows: what is posted from any thread arrives in order on the window's
// own thread, and nothing reaches a window that is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/shell/MessageWindow.h"

namespace {

struct Received {
    std::uint32_t msg;
    WPARAM wParam;
    LPARAM lParam;
    bool onMainThread;
};

// Runs the event loop until 'done' holds, or a bound of two seconds passes.
template <typename Done>
bool RunUntil(Done done) {
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(2000);
    while (!done() && bound.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

TEST(MessageWindow, PostedFromAnotherThreadArriveInOrderOnTheWindowsThread) {
    std::vector<Received> got;
    const HWND wnd = AllocateHWnd([&](TMessage& m) {
        got.push_back({m.Msg, m.WParam, m.LParam,
                       QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    ASSERT_NE(wnd, 0u);
    std::thread poster([wnd] {
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(PostMessageA(wnd, WM_USER + 1, WPARAM(i), LPARAM(-i)));
    });
    poster.join();
    EXPECT_TRUE(got.empty()) << "delivered before the loop ran";
    ASSERT_TRUE(RunUntil([&] { return got.size() == 100; })) << got.size();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i].msg, WM_USER + 1);
        EXPECT_EQ(got[i].wParam, WPARAM(i));
        EXPECT_EQ(got[i].lParam, LPARAM(-i));
        EXPECT_TRUE(got[i].onMainThread);
    }
    DeallocateHWnd(wnd);
}

// A window taken down drops what was queued for it, and its handle never names another.
TEST(MessageWindow, NothingReachesAWindowThatIsGone) {
    int calls = 0;
    const HWND first = AllocateHWnd([&](TMessage&) { ++calls; });
    ASSERT_TRUE(PostMessageA(first, WM_USER, 0, 0));
    DeallocateHWnd(first);
    int laterCalls = 0;
    const HWND second = AllocateHWnd([&](TMessage&) { ++laterCalls; });
    EXPECT_NE(second, first);
    EXPECT_FALSE(PostMessageA(first, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(first, WM_USER, 0, 0), 0);
    // A message behind the dropped one shows that the queue has been run through.
    ASSERT_TRUE(PostMessageA(second, WM_USER, 0, 0));
    ASSERT_TRUE(RunUntil([&] { return laterCalls == 1; }));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(PostMessageA(0, WM_USER, 0, 0));
    DeallocateHWnd(second);
    DeallocateHWnd(second);  // twice is harmless
}

// Sent messages come back with the method's result at once; a method that fails does not
// take the event loop down, and the window keeps working.
TEST(MessageWindow, SendReturnsTheResultAndFailuresStayInside) {
    const HWND wnd = AllocateHWnd([](TMessage& m) {
        if (m.Msg == WM_USER + 2) throw std::runtime_error("handler failed");
        m.Result = LRESULT(m.WParam) * 2 + m.LParam;
    });
    EXPECT_EQ(SendMessageA(wnd, WM_USER, 20, 2), 42);
    EXPECT_EQ(SendMessageA(wnd, WM_USER + 2, 20, 2), 0);
    ASSERT_TRUE(PostMessageA(wnd, WM_USER + 2, 0, 0));
    bool after = false;
    QTimer::singleShot(0, [&] { after = true; });
    EXPECT_TRUE(RunUntil([&] { return after; }));
    EXPECT_EQ(SendMessageA(wnd, WM_USER, 1, 1), 3);
    DeallocateHWnd(wnd);

    // Without a method, default handling: nothing, result 0.
    const HWND bare = AllocateHWnd(nullptr);
    EXPECT_EQ(SendMessageA(bare, WM_USER, 1, 1), 0);
    DeallocateHWnd(bare);
}

// A handler may take its own window down (a device closed on its notification): the rest
// queued for it is dropped.
TEST(MessageWindow, HandlerMayTakeItsOwnWindowDown) {
    int calls = 0;
    HWND wnd = 0;
    wnd = AllocateHWnd([&](TMessage&) {
        ++calls;
        DeallocateHWnd(wnd);
    });
    ASSERT_TRUE(PostMessageA(wnd, WM_USER, 0, 0));
    ASSERT_TRUE(PostMessageA(wnd, WM_USER, 0, 0));
    int other = 0;
    const HWND marker = AllocateHWnd([&](TMessage&) { ++other; });
    ASSERT_TRUE(PostMessageA(marker, WM_USER, 0, 0));
    ASSERT_TRUE(RunUntil([&] { return other == 1; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(PostMessageA(wnd, WM_USER, 0, 0));
    DeallocateHWnd(marker);
}

}  // namespace
