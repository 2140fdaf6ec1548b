// A small window framework in the manner of MFC: window objects with message maps, on the ports.
//
// A CWnd subclass lists its handlers in a static message map (MessageMapEntry table, in the order they
// are tried) and returns it from GetMessageMap. Every handler has the shape LRESULT(WPARAM, LPARAM); its
// result is the message result. Messages without an entry go to the virtual DefWindowProc.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/os.h"

class CWnd;

// One message map row. For WM_COMMAND rows, commandId is the command identifier (LOWORD of wParam).
struct MessageMapEntry {
    os::UINT message;
    os::UINT commandId;
    os::LRESULT (*invoke)(CWnd* window, os::WPARAM wParam, os::LPARAM lParam);
};

// Builds a row that calls a member handler of class T.
template <class T, os::LRESULT (T::*Handler)(os::WPARAM, os::LPARAM)>
constexpr MessageMapEntry OnMessage(os::UINT message, os::UINT commandId = 0) {
    return {message, commandId, [](CWnd* window, os::WPARAM wParam, os::LPARAM lParam) -> os::LRESULT {
                return (static_cast<T*>(window)->*Handler)(wParam, lParam);
            }};
}

class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd();

    os::HWND m_hWnd = nullptr;
    os::HWND GetSafeHwnd() const { return m_hWnd; }

    // The framework's window class: no class style, cursor, background brush or icon.
    static const char16_t* AfxRegisterWndClass();

    // Creates the window; WM_CREATE reaches this object's message map before the call returns.
    os::BOOL CreateEx(os::DWORD exStyle, const char16_t* className, const char16_t* windowName,
                      os::DWORD style, int x, int y, int width, int height, os::HWND parent, os::HMENU menu,
                      void* param = nullptr);
    os::BOOL DestroyWindow();

    // A timer that this object did not set, or killed since, is not running: killing it answers FALSE
    // with error 87, as the system would, without asking the system. The monitor kills the toggled
    // macro's timer on every button press, and under wine each call to the window manager is a round
    // trip to wineserver.
    os::UINT_PTR SetTimer(os::UINT_PTR id, os::UINT elapse, void* timerProc);
    os::BOOL KillTimer(os::UINT_PTR id);
    os::BOOL PostMessage(os::UINT message, os::WPARAM wParam = 0, os::LPARAM lParam = 0);
    os::LRESULT SendMessage(os::UINT message, os::WPARAM wParam = 0, os::LPARAM lParam = 0);

    // Message map first, then DefWindowProc.
    virtual os::LRESULT WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
    // The system's default processing of a message.
    virtual os::LRESULT DefWindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam);

    // The object that owns a window created through the framework, or null.
    static CWnd* FromHandle(os::HWND hwnd);

protected:
    // The handlers of this class; empty for CWnd itself.
    virtual std::span<const MessageMapEntry> GetMessageMap() const { return {}; }
    // Default processing of the message being handled: DefWindowProc with its parameters.
    os::LRESULT Default();
    // Called after the window is gone (WM_NCDESTROY); m_hWnd is already null.
    virtual void PostNcDestroy() {}

private:
    static os::LRESULT WndProcThunk(os::HWND hwnd, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
    os::LRESULT Dispatch(os::UINT message, os::WPARAM wParam, os::LPARAM lParam);

    // The identifiers of the timers this object set on its window and has not killed; timers end with
    // the window too.
    std::vector<os::UINT_PTR> timersSet_;

    os::UINT currentMessage_ = 0;
    os::WPARAM currentWParam_ = 0;
    os::LPARAM currentLParam_ = 0;
};
