// The mouse-click actions: one click of a mouse button at the pointer's current position.
#pragma once

#include "platform/framework/cwnd.h"

namespace actions {

// Never created as a window; an executor makes one for the length of one action.
class CMouseFunction : public CWnd {
public:
    void LeftClick();
    void RightClick();
    void MiddleClick();
    void Button4Click(); // first extra button
    void Button5Click(); // second extra button
};

} // namespace actions
