#pragma once
// Hidden message windows: an object that receives numbered messages on the thread that made
// it. Messages may be posted from any thread (the sound server's thread posts the mixer
// notifications); they are delivered in order by that thread's event loop. A message the
// window's method does not handle goes to DefWindowProcA.

#include <cstdint>
#include <functional>

// A window handle: a number that is never reused, 0 for none. A message posted to a window
// that is gone is dropped.
using HWND = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Message numbers: the first one free for a program's own use, and the mouse messages a
// notification icon reports.
constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;      // 514
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;  // 515
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;      // 517
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;

struct TMessage {
    std::uint32_t Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

// The method a hidden window hands its messages to.
using TWndMethod = std::function<void(TMessage& message)>;
using WNDPROC = LRESULT (*)(HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// Makes a hidden window owned by the calling thread (which must run a Qt event loop).
HWND AllocateHWnd(TWndMethod method);
// Destroys the window; messages still queued for it are dropped. Call it on the thread that
// made the window.
void DeallocateHWnd(HWND wnd);

// Queues a message for the window; returns false when the window does not exist.
// Safe from any thread.
bool PostMessageA(HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
// Delivers a message at once, on the calling thread (which must be the window's own), and
// returns its result; 0 when the window does not exist.
LRESULT SendMessageA(HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// Default handling: nothing happens and the result is 0.
LRESULT DefWindowProcA(HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND wnd, std::uint32_t msg, WPARAM wParam, LPARAM lParam);
