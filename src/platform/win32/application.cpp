// The product's one application object. It lives here, beside the entry, because the simulated Windows
// builds its own application objects for its tests; static storage makes it exist before the entry runs,
// as the framework expects.
#include "app/monitor_app.h"
#include "platform/framework/cwinappex.h"
#include "platform/win32/win32_ports.h"

namespace {
CZ3MonApp theApp;
}

namespace win32 {

int RunApplication() {
    return AfxWinMain();
}

} // namespace win32
