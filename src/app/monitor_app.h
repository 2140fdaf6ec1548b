// The application object: the single-instance guard, the monitor window, GDI+.
#pragma once

#include <memory>

#include "app/monitor_window.h"
#include "platform/framework/cwinappex.h"

class CZ3MonApp : public CWinAppEx {
public:
    explicit CZ3MonApp(app::SystemState& state = app::SystemState::Static());

    os::BOOL InitInstance() override;
    int ExitInstance() override;

    CTovikMon* MonitorWindow() { return monitorWindow_.get(); }
    bool HoldsMutex() const { return singleInstanceMutex_ != nullptr; }

private:
    app::SystemState& state_;
    os::ULONG_PTR gdiplusToken_ = 0;
    // Null in a second instance and after ExitInstance, which is what HoldsMutex tests.
    os::HANDLE singleInstanceMutex_ = nullptr;
    // Owns the window; m_pMainWnd only borrows it, so ExitInstance clears that pointer first.
    std::unique_ptr<CTovikMon> monitorWindow_;
};
