#include "platform/framework/cwinappex.h"

#include <vector>

namespace {
// Application objects alive, oldest first. The newest is the current one; when an object that lived
// beside an older one ends (a second instance that ended at once), the older one is current again.
std::vector<CWinAppEx*>& LiveApps() {
    static std::vector<CWinAppEx*> apps;
    return apps;
}
} // namespace

CWinAppEx::CWinAppEx() {
    LiveApps().push_back(this);
}

CWinAppEx::~CWinAppEx() {
    std::erase(LiveApps(), this);
}

int CWinAppEx::Run() {
    os::MSG msg{};
    for (;;) {
        const os::BOOL got = os::windows().GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;
        }
        os::windows().DispatchMessageW(&msg);
    }
    exitCode_ = static_cast<int>(msg.wParam);
    return ExitInstance();
}

CWinAppEx* AfxGetApp() {
    return LiveApps().empty() ? nullptr : LiveApps().back();
}

int AfxWinMain() {
    CWinAppEx* app = AfxGetApp();
    if (app == nullptr) {
        return -1;
    }
    if (!app->InitInstance()) {
        return app->ExitInstance();
    }
    return app->Run();
}
