/*
 * Carries out the action assigned to a button. Whatever the action is, a pending macro toggle and
 * a running volume repeat are ended first; then one switch on the assignment's type picks the
 * effect. Simple keys go out directly as synthetic input, shortcuts, mouse clicks and media
 * commands go through small helper objects, and macros and profile switches are handed to other
 * methods of the window class. Only the volume keys start a repeat here.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "actions/basic_function.h"
#include "actions/key_input.h"
#include "actions/key_repeat.h"
#include "actions/media_function.h"
#include "actions/mouse_function.h"
#include "app/monitor_window.h"
#include "device/key_map.h"
#include "notify/peer_message.h"

using namespace actions;

namespace {

// Virtual-key codes as Windows defines them. VK_VOLUME_UP and VK_VOLUME_DOWN, used further down,
// come from an included header.
constexpr os::BYTE VK_ADD = 0x6B;
constexpr os::BYTE VK_SUBTRACT = 0x6D;
constexpr os::BYTE VK_BROWSER_BACK = 0xA6;
constexpr os::BYTE VK_BROWSER_FORWARD = 0xA7;
constexpr os::BYTE VK_BROWSER_REFRESH = 0xA8;
constexpr os::BYTE VK_BROWSER_STOP = 0xA9;
constexpr os::BYTE VK_BROWSER_FAVORITES = 0xAB;
constexpr os::BYTE VK_VOLUME_MUTE = 0xAD;

// One detent of a standard wheel, Windows' WHEEL_DELTA.
constexpr os::DWORD kWheelNotch = 120;

// The delta is a signed amount carried in an unsigned parameter: positive turns the wheel away
// from the user, negative towards them.
void Wheel(os::DWORD delta) {
    os::InputPort& input = os::input();
    input.mouse_event(os::MOUSEEVENTF_WHEEL, 0, 0, delta,
                      static_cast<os::ULONG_PTR>(input.GetMessageExtraInfo()));
}

// Maximise or minimise the foreground window, but only one that offers that command itself: a dialog
// without the box must not be resized, and the desktop must never be minimised.
void WindowCommand(os::DWORD styleBit, os::WPARAM command) {
    os::WindowPort& windows = os::windows();
    os::HWND window = windows.GetForegroundWindow();
    // Without a foreground window Windows gives a null handle, whose style reads as 0, so the bit
    // test fails and nothing is sent.
    const auto style = static_cast<os::DWORD>(windows.GetWindowLongW(window, os::GWL_STYLE));
    if ((style & styleBit) != 0 && window != windows.GetDesktopWindow()) {
        // A hung foreground program must not hang the keyboard with it.
        notify::SendToPeer(window, os::WM_SYSCOMMAND, command, 0);
    }
}

// A generation of exactly 6 still counts as earlier. The answer selects a variant of the mail,
// search and window-switch actions.
bool Windows8OrLater() {
    return OsGeneration() > 6;
}

} // namespace

// The assignment is taken by value, so changes to the caller's record while the action runs, for
// instance by a profile switch, do not reach it.
void CTovikMon::ExecuteAction(ButtonAssignment assignment, int button) {
    // This has to stand before the switch, so that it applies to every type, unknown ones
    // included, and cannot undo what the chosen action sets up itself.
    KillTimer(app::TIMER_MACRO_TOGGLE);
    State().ToggleMacroCode = -1;
    // A held volume key repeats only until something else happens.
    StopVolumeRepeat(*this);

    CMouseFunction mouse;
    CBasicFunction basic;
    CMediaFunction media(State());
    // The player chosen in the profile settings; the media cases below all act on this one.
    const std::int32_t player = State().Profiles.Settings.MediaOption;

    switch (assignment.Type) {
    case FUN_KEY:
        // A single key is a press step and a release step of a macro: the same key mapping and the
        // same 50 ms after each. A pause code (255) lasts 150 ms that way, as it should.
        PlayStep(assignment.Steps[0].Code, 0);
        // The release step; without it the key would stay down for the system. Only the first step
        // of the assignment is used here.
        PlayStep(assignment.Steps[0].Code, 1);
        break;
    case FUN_MACRO:
        StartMacro(assignment, button);
        break;
    case FUN_PROFILE_SWITCH:
        SwitchProfileLayer(assignment.TargetLayer, assignment.TargetProfile, assignment.ShowNotice);
        break;
    case FUN_LAUNCH: {
        // The record leaves no room for a terminator after 520 units; a full path is cut there.
        char16_t path[kLaunchPathUnits + 1] = {};
        // The array is copied whole, whether or not it holds a nul; the zeroed extra unit ends a
        // path that fills it.
        std::copy(std::begin(assignment.LaunchPath), std::end(assignment.LaunchPath), path);
        os::shell().ShellExecuteW(nullptr, u"open", path, nullptr, nullptr, os::SW_SHOW);
        break;
    }
    case FUN_MOUSE_LEFT:
        mouse.LeftClick();
        break;
    case FUN_MOUSE_RIGHT:
        mouse.RightClick();
        break;
    // Two type values lead to the same click.
    case FUN_MOUSE_MIDDLE:
    case FUN_MOUSE_MIDDLE2:
        mouse.MiddleClick();
        break;
    case FUN_MOUSE_BUTTON5:
        mouse.Button5Click();
        break;
    case FUN_MOUSE_BUTTON4:
        mouse.Button4Click();
        break;
    case FUN_WHEEL_UP:
        Wheel(kWheelNotch);
        break;
    case FUN_WHEEL_DOWN:
        // The constant is unsigned, so it is made signed before the negation: -120 travels as
        // 0xFFFFFF88, which mouse_event reads as one notch back.
        Wheel(static_cast<os::DWORD>(-static_cast<std::int32_t>(kWheelNotch)));
        break;
    case FUN_MEDIA_PLAY:
    case FUN_MEDIA_STOP:
        // The type itself is passed on as the command, which is how ControlPlayer tells play from
        // stop.
        media.ControlPlayer(player, assignment.Type);
        break;
    case FUN_MEDIA_PREVIOUS:
        os::diagnostics().OutputDebugStringW(u"FUN_MEDIA_PREVIOUS\n");
        media.ControlPlayer(player, assignment.Type);
        break;
    case FUN_MEDIA_NEXT:
        os::diagnostics().OutputDebugStringW(u"FUN_MEDIA_NEXT\n");
        media.ControlPlayer(player, assignment.Type);
        break;
    case FUN_MEDIA_PLAYER:
        media.StartPlayer(player);
        break;
    case FUN_VOLUME_UP:
        // The tap gives the first step at once, and the repeat follows from a timer of its own for
        // each direction. StopVolumeRepeat above has already ended a repeat in the other
        // direction.
        Tap(VK_VOLUME_UP);
        StartVolumeRepeat(*this, app::TIMER_VOLUME_UP_REPEAT, button);
        break;
    case FUN_VOLUME_DOWN:
        Tap(VK_VOLUME_DOWN);
        StartVolumeRepeat(*this, app::TIMER_VOLUME_DOWN_REPEAT, button);
        break;
    case FUN_VOLUME_MUTE:
        // Mute is a toggle, so it gets no repeat: a second tap would switch the sound back on.
        Tap(VK_VOLUME_MUTE);
        break;
    case FUN_WEB_HOME:
        media.OpenHomePage();
        break;
    case FUN_WEB_BACK:
        Tap(VK_BROWSER_BACK);
        break;
    case FUN_WEB_FORWARD:
        Tap(VK_BROWSER_FORWARD);
        break;
    case FUN_WEB_STOP:
        Tap(VK_BROWSER_STOP);
        break;
    case FUN_MAIL:
        media.OpenMail(Windows8OrLater());
        break;
    case FUN_WEB_REFRESH:
        Tap(VK_BROWSER_REFRESH);
        break;
    case FUN_WEB_FAVORITES:
        Tap(VK_BROWSER_FAVORITES);
        break;
    case FUN_WEB_SEARCH:
        media.OpenSearch(Windows8OrLater());
        break;
    case FUN_CUT:
        // This and the editing and file cases below send Ctrl shortcuts, so the program with the
        // keyboard focus decides what they do.
        basic.EditCut();
        break;
    case FUN_COPY:
        basic.EditCopy();
        break;
    case FUN_PASTE:
        basic.EditPaste();
        break;
    case FUN_UNDO:
        basic.EditUndo();
        break;
    case FUN_SELECT_ALL:
        basic.EditSelectAll();
        break;
    case FUN_FIND:
        basic.EditFind();
        break;
    case FUN_NEW:
        basic.FileNew();
        break;
    case FUN_PRINT:
        basic.FilePrint();
        break;
    case FUN_SAVE:
        basic.FileSave();
        break;
    case FUN_WORD:
        // The four Office cases look the program up under App Paths in the registry; if it is not
        // registered, nothing is started.
        basic.StartWord();
        break;
    case FUN_EXCEL:
        basic.StartExcel();
        break;
    case FUN_OUTLOOK:
        basic.StartOutlook();
        break;
    case FUN_POWERPOINT:
        basic.StartPowerPoint();
        break;
    case FUN_SWITCH_WINDOW:
        // True sends Alt+Esc, false Alt+Tab.
        basic.SwitchWindow(Windows8OrLater());
        break;
    case FUN_CLOSE_WINDOW:
        basic.CloseWindow();
        break;
    case FUN_CLAIM_EXTRA_KEYS:
        device::UploadKeyMap(State(), 1);
        break;
    case FUN_EXPLORER:
        basic.OpenExplorer();
        break;
    case FUN_RUN_BOX:
        basic.OpenRunBox();
        break;
    case FUN_SHOW_DESKTOP:
        basic.ShowDesktop();
        break;
    case FUN_KEYPAD_ADD:
        // The numeric keypad's own code, so the result needs no Shift, unlike a plus on many main
        // key rows.
        Tap(VK_ADD);
        break;
    case FUN_KEYPAD_SUBTRACT:
        Tap(VK_SUBTRACT);
        break;
    case FUN_MAXIMIZE:
        // The style bit and the command must belong together, as the bit decides whether the
        // window offers that command.
        WindowCommand(os::WS_MAXIMIZEBOX, os::SC_MAXIMIZE);
        break;
    case FUN_MINIMIZE:
        WindowCommand(os::WS_MINIMIZEBOX, os::SC_MINIMIZE);
        break;
    default:
        // An unknown type still ends the macro toggle and the volume repeat above, and does
        // nothing else.
        break;
    }
}
