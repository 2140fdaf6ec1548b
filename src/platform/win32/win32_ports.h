// The real Windows behind the ports. Kept free of windows.h so that the entry can include it beside
// windows.h without the two sets of names meeting.
#pragma once

namespace win32 {

// Installs the ports implemented on user32, kernel32 and the other system libraries.
void InstallWin32Ports();

// Runs the product's application object: InitInstance, the message loop, ExitInstance.
int RunApplication();

} // namespace win32
