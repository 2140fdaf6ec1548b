// The program's entry. It reads no command line and no environment: the registry and the strings file
// beside the executable are the only configuration.
#include <windows.h>

#include "platform/win32/win32_ports.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    win32::InstallWin32Ports();
    return win32::RunApplication();
}
