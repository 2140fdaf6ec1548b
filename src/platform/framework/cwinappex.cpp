#include "platform/framework/cwinappex.h"

namespace {
CWinAppEx* currentApp = nullptr;
}

CWinAppEx::CWinAppEx() {
    currentApp = this;
}

CWinAppEx::~CWinAppEx() {
    if (currentApp == this) {
        currentApp = nullptr;
    }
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
    return currentApp;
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
