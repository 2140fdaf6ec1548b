// The keyboard shortcut actions (Ctrl, Alt and Windows-key shortcuts, the window switch) and the starts
// of the Office programs.
#pragma once

#include "platform/framework/cwnd.h"

namespace actions {

// Never created as a window; an executor makes one for the length of one action.
class CBasicFunction : public CWnd {
public:
    void EditCut();
    void EditCopy();
    void EditPaste();
    void EditUndo();
    void EditSelectAll();
    void EditFind();
    void FileNew();
    void FilePrint();
    void FileSave();
    void CloseWindow();
    void OpenExplorer();
    void OpenRunBox();
    void ShowDesktop();

    // Alt+Esc when useEsc (Windows 8 and later, where Alt+Tab opens a switcher that stays open while
    // Alt is down), Alt+Tab otherwise.
    void SwitchWindow(bool useEsc);

    void StartWord();
    void StartExcel();
    void StartOutlook();
    void StartPowerPoint();
};

} // namespace actions
