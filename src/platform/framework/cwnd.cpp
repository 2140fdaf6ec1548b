/*
 * Ties window handles to their CWnd objects and routes window messages to the objects' message
 * maps. CreateEx leaves the object in a thread-local pointer, and the first message for the new
 * handle makes WndProcThunk attach the two. From then on the thunk finds the object by handle,
 * Dispatch records the current message for Default, and WindowProc picks the handler. WM_NCDESTROY
 * undoes the link after its handler has run, and ends the message loop if the window was the
 * application's main one.
 */
#include "platform/framework/cwnd.h"

#include <algorithm>
#include <unordered_map>

#include "platform/framework/cwinappex.h"

namespace {

// Window objects by handle. Only the user-interface thread creates, dispatches to and destroys windows.
std::unordered_map<os::HWND, CWnd*>& WindowObjects() {
    // Built on first use, so it is ready whatever order static objects are constructed in.
    static std::unordered_map<os::HWND, CWnd*> objects;
    return objects;
}

// The object whose CreateEx is running: its first message attaches it to the new handle.
thread_local CWnd* windowBeingCreated = nullptr;

constexpr char16_t kFrameworkClassName[] = u"TovikMonFrameworkWindow";

} // namespace

CWnd::~CWnd() {
    if (m_hWnd != nullptr) {
        // Removed before the window is destroyed, so the messages of the destruction no longer
        // find this object, whose derived part is already gone. They get default processing, and
        // PostNcDestroy is not called on this path.
        WindowObjects().erase(m_hWnd);
        // A window object that outlives the simulated Windows it lived in has nothing left to destroy.
        if (os::InstalledPorts().windows != nullptr) {
            os::windows().DestroyWindow(m_hWnd);
        }
        m_hWnd = nullptr;
    }
}

const char16_t* CWnd::AfxRegisterWndClass() {
    os::windows().RegisterClassW(kFrameworkClassName, &CWnd::WndProcThunk);
    return kFrameworkClassName;
}

os::BOOL CWnd::CreateEx(os::DWORD exStyle, const char16_t* className, const char16_t* windowName,
                        os::DWORD style, int x, int y, int width, int height, os::HWND parent, os::HMENU menu,
                        void* param) {
    CWnd* outer = windowBeingCreated;
    windowBeingCreated = this;
    os::HWND hwnd = os::windows().CreateWindowExW(exStyle, className, windowName, style, x, y, width, height,
                                                  parent, menu, nullptr, param);
    // Restoring the outer value also clears this object when creation failed before any message
    // came; otherwise the next unrelated window would be attached to it.
    windowBeingCreated = outer;
    return hwnd != nullptr ? os::TRUE : os::FALSE;
}

os::BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr) {
        return os::FALSE;
    }
    // m_hWnd is left alone here: WndProcThunk clears it when WM_NCDESTROY arrives.
    return os::windows().DestroyWindow(m_hWnd);
}

os::UINT_PTR CWnd::SetTimer(os::UINT_PTR id, os::UINT elapse, void* timerProc) {
    const os::UINT_PTR set = os::windows().SetTimer(m_hWnd, id, elapse, timerProc);
    // Without a window the system picks its own timer identifier, so id is not recorded. Setting a
    // running timer again replaces it, hence one entry for each id.
    if (set != 0 && m_hWnd != nullptr &&
        std::find(timersSet_.begin(), timersSet_.end(), id) == timersSet_.end()) {
        timersSet_.push_back(id);
    }
    return set;
}

os::BOOL CWnd::KillTimer(os::UINT_PTR id) {
    const auto set = std::find(timersSet_.begin(), timersSet_.end(), id);
    if (set == timersSet_.end()) {
        os::kernel().SetLastError(os::ERROR_INVALID_PARAMETER);
        return os::FALSE;
    }
    timersSet_.erase(set);
    return os::windows().KillTimer(m_hWnd, id);
}

os::BOOL CWnd::PostMessage(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    return os::windows().PostMessageW(m_hWnd, message, wParam, lParam);
}

os::LRESULT CWnd::SendMessage(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    return os::windows().SendMessageW(m_hWnd, message, wParam, lParam);
}

os::LRESULT CWnd::WindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    for (const MessageMapEntry& entry : GetMessageMap()) {
        if (entry.message != message) {
            continue;
        }
        // The high word of wParam is ignored: 0x00010065 matches a row with commandId 0x65. The
        // first matching row wins.
        if (message == os::WM_COMMAND && entry.commandId != (wParam & 0xFFFF)) {
            continue;
        }
        return entry.invoke(this, wParam, lParam);
    }
    return DefWindowProc(message, wParam, lParam);
}

os::LRESULT CWnd::DefWindowProc(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    return os::windows().DefWindowProcW(m_hWnd, message, wParam, lParam);
}

os::LRESULT CWnd::Default() {
    return DefWindowProc(currentMessage_, currentWParam_, currentLParam_);
}

CWnd* CWnd::FromHandle(os::HWND hwnd) {
    auto found = WindowObjects().find(hwnd);
    // A lookup with find adds no empty entry for a handle the framework does not own.
    return found == WindowObjects().end() ? nullptr : found->second;
}

os::LRESULT CWnd::Dispatch(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    // Handlers may re-enter (a sent message inside a handler), so the current message is saved.
    const os::UINT savedMessage = currentMessage_;
    const os::WPARAM savedWParam = currentWParam_;
    const os::LPARAM savedLParam = currentLParam_;
    currentMessage_ = message;
    currentWParam_ = wParam;
    currentLParam_ = lParam;
    const os::LRESULT result = WindowProc(message, wParam, lParam);
    // Put back so that Default, called by an outer handler after a nested message, still uses the
    // outer message's parameters.
    currentMessage_ = savedMessage;
    currentWParam_ = savedWParam;
    currentLParam_ = savedLParam;
    return result;
}

os::LRESULT CWnd::WndProcThunk(os::HWND hwnd, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    CWnd* window = FromHandle(hwnd);
    if (window == nullptr && windowBeingCreated != nullptr) {
        window = windowBeingCreated;
        // Cleared before dispatch, so a window that a handler creates by other means is not
        // attached to this object too. The handle is set first because handlers of the earliest
        // messages may already need it.
        windowBeingCreated = nullptr;
        window->m_hWnd = hwnd;
        WindowObjects()[hwnd] = window;
    }
    if (window == nullptr) {
        return os::windows().DefWindowProcW(hwnd, message, wParam, lParam);
    }
    const os::LRESULT result = window->Dispatch(message, wParam, lParam);
    if (message == os::WM_NCDESTROY) {
        WindowObjects().erase(hwnd);
        window->m_hWnd = nullptr;
        window->timersSet_.clear();
        CWinAppEx* app = AfxGetApp();
        if (app != nullptr && app->m_pMainWnd == window) {
            // The main window is gone: the message loop ends.
            os::windows().PostQuitMessage(0);
        }
        // Comes last, since an override may delete the object; only the local result is used
        // afterwards.
        window->PostNcDestroy();
    }
    return result;
}
