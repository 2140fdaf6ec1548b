// The application object in the manner of MFC: InitInstance, the message loop, ExitInstance.
#pragma once

#include "platform/framework/cwnd.h"

class CWinAppEx {
public:
    CWinAppEx();
    CWinAppEx(const CWinAppEx&) = delete;
    CWinAppEx& operator=(const CWinAppEx&) = delete;
    virtual ~CWinAppEx();

    // TRUE runs the message loop; FALSE ends the program at once (ExitInstance still runs).
    virtual os::BOOL InitInstance() { return os::TRUE; }
    // Pumps messages until WM_QUIT; returns ExitInstance's result.
    virtual int Run();
    // Returns the process exit code: the WM_QUIT code when the loop ended, else 0.
    virtual int ExitInstance() { return exitCode_; }

    // Kept for the shape of start-up; this framework hosts no ActiveX controls.
    void AfxEnableControlContainer() {}

    // Records the code of the WM_QUIT that ended the loop (the simulated Windows' pump calls this too).
    void SetQuitCode(int code) { exitCode_ = code; }

    // Destroying this window ends the message loop.
    CWnd* m_pMainWnd = nullptr;

private:
    int exitCode_ = 0;
};

// The application object most recently constructed (the one static instance in the product).
CWinAppEx* AfxGetApp();

// The program's entry after the ports are installed: InitInstance, Run (when it succeeded), ExitInstance.
int AfxWinMain();
