/*
 * Brings the monitor process up and down. InitInstance starts GDI+, then takes a named mutex
 * before it creates the window, so a second instance never reaches the driver or the tray.
 * ExitInstance undoes this in reverse order and also copes with a start that stopped at the mutex.
 */
#include "app/monitor_app.h"

CZ3MonApp::CZ3MonApp(app::SystemState& state) : state_(state) {}

os::BOOL CZ3MonApp::InitInstance() {
    const os::INITCOMMONCONTROLSEX controls{8, os::ICC_WIN95_CLASSES};
    os::sessions().InitCommonControlsEx(&controls);
    CWinAppEx::InitInstance();
    AfxEnableControlContainer();
    os::sessions().GdiplusStartup(&gdiplusToken_);

    singleInstanceMutex_ = os::kernel().CreateMutexW(nullptr, os::FALSE, app::kMutexName);
    // CreateMutexW returns a handle even when the mutex already exists, so only the error, read
    // before any other call, tells.
    if (os::kernel().GetLastError() == os::ERROR_ALREADY_EXISTS) {
        // A second instance ends silently; the first one is not told.
        os::kernel().CloseHandle(singleInstanceMutex_);
        singleInstanceMutex_ = nullptr;
        return os::FALSE;
    }

    monitorWindow_ = std::make_unique<CTovikMon>(state_);
    monitorWindow_->CreateEx(0, CWnd::AfxRegisterWndClass(), app::kMonitorWindowTitle, os::WS_POPUP, 1, 1, 1,
                             1, nullptr, nullptr, nullptr);
    m_pMainWnd = monitorWindow_.get();
    return os::TRUE;
}

int CZ3MonApp::ExitInstance() {
    m_pMainWnd = nullptr;
    monitorWindow_.reset();
    if (singleInstanceMutex_ != nullptr) {
        os::kernel().CloseHandle(singleInstanceMutex_);
        singleInstanceMutex_ = nullptr;
    }
    os::sessions().GdiplusShutdown(gdiplusToken_);
    return CWinAppEx::ExitInstance();
}
