// Faults of the parts around the monitor: the driver unloaded in the middle of a stream of events and
// loaded again, the OSD program missing or hanging, the configuration program's window gone while the
// monitor sends to it, and each of the eleven registry keys that can be neither opened nor created.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/messages.h"
#include "device/button_codes.h"
#include "device/driver_contract.h"
#include "platform/sim/sim_world.h"
#include "profiles/settings_store.h"
#include "reliability/faulty_registry.h"
#include "support/monitor_world.h"

namespace {

using tovik_test::MonitorWorld;

constexpr char16_t kConfigTitle[] = u"Pressel M7Q";

// The configuration program's messages, as it numbers them: its announcement and the monitor's reply.
constexpr os::UINT kConfigHello = 1538;
constexpr os::UINT kConfigStatus = 1539;
constexpr char16_t kOsdPath[] = u"C:\\TovikMon\\OSD.exe";
constexpr char kStrings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<STRINGS><MAIN><NAME>Pressel M7Q</NAME>"
    "</MAIN><PROFILESET><PROFILE>Profile</PROFILE></PROFILESET><OTHER><LAYER>Layer"
    "</LAYER></OTHER></STRINGS>\n";

std::uint32_t Press(int button) {
    return device::PressCodeOf(0, button);
}

// "GetData:" lines, the events the monitor handled, as their codes in order.
std::vector<std::uint32_t> HandledCodes(const MonitorWorld& world) {
    std::vector<std::uint32_t> codes;
    for (const std::string& line : world.DebugLines()) {
        unsigned value = 0;
        if (line.rfind("GetData:", 0) == 0 && std::sscanf(line.c_str() + 8, "%x", &value) == 1) {
            codes.push_back(value);
        }
    }
    return codes;
}

std::size_t CountEffects(const MonitorWorld& world, const std::string& kind, const std::string& field,
                         const std::string& value) {
    std::size_t count = 0;
    for (const sim::Effect& effect : world.World().timeline().OfKind(kind)) {
        count += effect.Field(field) == value ? 1 : 0;
    }
    return count;
}

std::string Decimal(std::uint64_t value) {
    return std::to_string(value);
}

// ---- the driver unloaded in the middle of a stream ----

struct UnloadCase {
    const char* name;
    // The session is locked before the unload (the monitor closes the device) and unlocked after the
    // reload; otherwise the driver goes away under the monitor's open handle.
    bool lockedAcrossUnload;
    // What reopens the device after the reload.
    bool reopenedByDeviceChange;
    bool reopenedByLockAndUnlock;
};

class DriverUnload : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(DriverUnload, EventsAcceptedBeforeTheUnloadAreHandledLaterOnesAreRefusedAndTheDeviceComesBack) {
    const UnloadCase& c = GetParam();
    MonitorWorld world;
    world.WriteStringsFile(kStrings);
    ASSERT_TRUE(world.Driver().IsOpen());

    // The first half of the stream: accepted by the driver and read by the reader thread before the
    // unload, but not yet handled (the pump has not run).
    const std::vector<std::uint32_t> before = {Press(0), Press(0) | driver::EVENT_RELEASE_FLAG, Press(1),
                                               Press(1) | driver::EVENT_RELEASE_FLAG};
    for (const std::uint32_t code : before) {
        ASSERT_TRUE(world.Driver().InjectEvent(code));
    }
    if (c.lockedAcrossUnload) {
        world.World().SessionChange(os::WTS_SESSION_LOCK);
        world.World().RunUntilIdle();
        ASSERT_FALSE(world.Driver().IsOpen());
    }
    world.Driver().SetLoaded(false);
    // The rest of the stream while the driver is away: refused, nothing queued.
    EXPECT_FALSE(world.Driver().InjectEvent(Press(2)));
    EXPECT_FALSE(world.Driver().InjectEvent(Press(2) | driver::EVENT_RELEASE_FLAG));
    world.World().RunUntilIdle();
    EXPECT_EQ(HandledCodes(world), before) << "every event read before the unload is handled once, in order";
    EXPECT_EQ(world.Driver().PendingEvents(), 0u);

    world.Driver().SetLoaded(true);
    world.World().BroadcastDeviceChange();
    world.World().RunUntilIdle();
    if (c.lockedAcrossUnload) {
        // Locked: the device stays closed through the device change.
        EXPECT_FALSE(world.Driver().IsOpen());
        world.World().SessionChange(os::WTS_SESSION_UNLOCK);
        world.World().RunUntilIdle();
    } else {
        EXPECT_EQ(world.Driver().IsOpen(), c.reopenedByDeviceChange);
        // The monitor still holds the handle the unload killed; its events are refused.
        EXPECT_FALSE(world.Driver().InjectEvent(Press(3)));
        if (c.reopenedByLockAndUnlock) {
            world.World().SessionChange(os::WTS_SESSION_LOCK);
            world.World().RunUntilIdle();
            world.World().SessionChange(os::WTS_SESSION_UNLOCK);
            world.World().RunUntilIdle();
        }
    }
    ASSERT_TRUE(world.Driver().IsOpen());

    // The stream after the reopen is handled again.
    const std::vector<std::uint32_t> after = {Press(4), Press(4) | driver::EVENT_RELEASE_FLAG};
    for (const std::uint32_t code : after) {
        EXPECT_TRUE(world.Inject(code));
    }
    std::vector<std::uint32_t> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(HandledCodes(world), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverUnload,
                         ::testing::Values(UnloadCase{"UnderAnOpenHandle", false, false, true},
                                           UnloadCase{"WhileTheSessionIsLocked", true, false, false}),
                         [](const ::testing::TestParamInfo<UnloadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DriverUnloadAtStart, ADriverLoadedAfterTheMonitorStartedIsOpenedByTheNextDeviceChange) {
    tovik_test::MonitorWorldOptions options;
    options.keyboardPresent = false;
    MonitorWorld world(options);
    world.WriteStringsFile(kStrings);
    EXPECT_FALSE(world.Driver().IsOpen());
    EXPECT_FALSE(world.Driver().InjectEvent(Press(0)));

    world.Driver().SetLoaded(true);
    EXPECT_FALSE(world.Driver().IsOpen()) << "nothing opens the device before the device change";
    world.World().BroadcastDeviceChange();
    world.World().RunUntilIdle();
    ASSERT_TRUE(world.Driver().IsOpen());
    EXPECT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(HandledCodes(world), std::vector<std::uint32_t>{Press(0)});
}

// ---- the OSD program missing or hanging ----

// Button 0 of profile 0 switches to profile 1 with a notice, button 0 of profile 1 back to profile 0.
void AssignSwitches(MonitorWorld& world) {
    for (int profile = 0; profile < 2; ++profile) {
        actions::ButtonAssignment& a = world.Assignment(profile, 0, 0);
        a = actions::ButtonAssignment{};
        a.Type = actions::FUN_PROFILE_SWITCH;
        a.TargetProfile = static_cast<std::uint32_t>(1 - profile);
        a.TargetLayer = 0;
        a.ShowNotice = 1;
    }
}

struct OsdCase {
    const char* name;
    bool installed;
    // The OSD window appears this long after its program is started (the monitor looks five times,
    // 500 ms apart: beyond 2,500 ms it gives up, as with a program that hangs before its window).
    sim::Millis windowDelay;
    std::size_t startsOnFirstNotice;
    bool firstNoticeDelivered;
    // The second notice, after the program had time to show its window.
    std::size_t startsOnSecondNotice;
    bool secondNoticeDelivered;
};

class OsdProgramFaults : public ::testing::TestWithParam<OsdCase> {};

TEST_P(OsdProgramFaults, TheSwitchHappensNoEventIsLostAndTheNoticeArrivesOnlyWhenTheWindowIsThere) {
    const OsdCase& c = GetParam();
    MonitorWorld world;
    world.WriteStringsFile(kStrings);
    if (c.installed) {
        sim::StandInProgram program;
        program.path = kOsdPath;
        program.exeName = u"OSD.exe";
        program.windowDelay = c.windowDelay;
        program.window.title = u"OSDMain";
        program.window.className = u"OSDWindowClass";
        program.window.processId = 7100;
        program.window.handler = [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; };
        world.World().AddProgram(program);
    }
    AssignSwitches(world);
    const std::string osdFile = "C:\\TovikMon\\OSD.exe";

    // While the monitor waits for the OSD window, the keyboard goes on: two more events arrive.
    const sim::Millis start = world.World().Now();
    world.World().At(start + 700, [&world] { world.Driver().InjectEvent(Press(5)); });
    world.World().At(start + 1900,
                     [&world] { world.Driver().InjectEvent(Press(5) | driver::EVENT_RELEASE_FLAG); });
    ASSERT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(world.State().Profiles.Settings.ProfileCurrent, 1) << "the switch does not wait for the OSD";
    EXPECT_EQ(CountEffects(world, "shell", "file", osdFile), c.startsOnFirstNotice);
    EXPECT_EQ(world.World().timeline().OfKind("copydata").size(), c.firstNoticeDelivered ? 1u : 0u);
    EXPECT_EQ(HandledCodes(world),
              (std::vector<std::uint32_t>{Press(0), Press(5), Press(5) | driver::EVENT_RELEASE_FLAG}))
        << "events that arrived during the wait are handled after it, in order";

    // Later, with time for any started program to show its window.
    world.World().RunFor(5000);
    world.World().timeline().Clear();
    ASSERT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(world.State().Profiles.Settings.ProfileCurrent, 0);
    EXPECT_EQ(CountEffects(world, "shell", "file", osdFile), c.startsOnSecondNotice);
    const std::vector<sim::Effect> notices = world.World().timeline().OfKind("copydata");
    ASSERT_EQ(notices.size(), c.secondNoticeDelivered ? 1u : 0u);
    if (c.secondNoticeDelivered) {
        EXPECT_EQ(notices[0].Field("to"), "OSDMain");
    }
    EXPECT_EQ(HandledCodes(world), std::vector<std::uint32_t>{Press(0)});
}

INSTANTIATE_TEST_SUITE_P(Cases, OsdProgramFaults,
                         ::testing::Values(
                             // Not installed: five starts, 2.5 s of waiting and no notice, every time.
                             OsdCase{"Missing", false, 0, 5, false, 5, false},
                             // Shows its window only after the monitor's fifth look: this notice is dropped,
                             // the next one finds the window without a start.
                             OsdCase{"WindowAfterTheFifthWait", true, 2600, 5, false, 0, true},
                             // Shows its window after 1.2 s: found on the third look.
                             OsdCase{"Slow", true, 1200, 3, true, 0, true}),
                         [](const ::testing::TestParamInfo<OsdCase>& info) {
                             return std::string(info.param.name);
                         });

// The OSD program hangs with its window up (found at once, never answers a sent message). Under wine the
// monitor's plain SendMessageW of the notice never returned: no upload, no save, no button handled. The
// notice now waits at most its time-out, and the switch and the events after it go on.
TEST(OsdProgramHung, TheNoticeWaitsAtMostItsTimeOutAndTheSwitchAndLaterEventsGoOn) {
    MonitorWorld world;
    world.WriteStringsFile(kStrings);
    sim::StandInWindow osd{u"OSDMain", u"OSDWindowClass", 7100, os::WS_POPUP,
                           [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; }};
    osd.hung = true;
    world.World().AddWindow(osd);
    AssignSwitches(world);
    const int keyMapsBefore = world.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP);

    const sim::Millis start = world.World().Now();
    world.World().At(start + 300, [&world] { world.Driver().InjectEvent(Press(5)); });
    ASSERT_TRUE(world.Inject(Press(0)));
    EXPECT_TRUE(world.World().timeline().OfKind("send-hung").empty())
        << "a plain SendMessageW to a hung window never returns on Windows";
    const std::vector<sim::Effect> timeouts = world.World().timeline().OfKind("send-timeout");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].Field("to"), "OSDMain");
    EXPECT_EQ(timeouts[0].Field("msg"), Decimal(os::WM_COPYDATA));
    EXPECT_EQ(timeouts[0].Field("flags"), Decimal(os::SMTO_ABORTIFHUNG | os::SMTO_BLOCK));
    EXPECT_LE(std::stoul(timeouts[0].Field("timeout")), 1000u);
    EXPECT_TRUE(world.World().timeline().OfKind("copydata").empty());
    EXPECT_EQ(CountEffects(world, "shell", "file", "C:\\TovikMon\\OSD.exe"), 0u) << "the window was there";
    EXPECT_EQ(world.State().Profiles.Settings.ProfileCurrent, 1);
    EXPECT_EQ(CountEffects(world, "reg-set", "name", "ProfileCurrent"), 1u) << "the switch is saved";
    EXPECT_EQ(world.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), keyMapsBefore + 1);
    EXPECT_EQ(HandledCodes(world), (std::vector<std::uint32_t>{Press(0), Press(5)}))
        << "the event that arrived during the wait is handled after it";

    // The next switch does the same: no more than the time-out, and it switches back.
    world.World().timeline().Clear();
    ASSERT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(world.State().Profiles.Settings.ProfileCurrent, 0);
    EXPECT_EQ(world.World().timeline().OfKind("send-timeout").size(), 1u);
    EXPECT_TRUE(world.World().timeline().OfKind("send-hung").empty());
    EXPECT_EQ(world.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), keyMapsBefore + 2);
}

// ---- other programs hung with their window up ----

// A media player, the foreground program or the configuration program hangs with its window up (found,
// never answers a sent message). A plain SendMessageW to it never returns on Windows: no button would
// ever be handled again. Each send now gives up after its time-out, and the button pressed during the
// wait is performed right after it.
struct HungPeerCase {
    const char* name;
    const char16_t* className;
    const char16_t* title;
    std::int32_t mediaOption;
    std::uint8_t action;  // the assignment of button 0; 0: the hung program announces itself instead
    bool foreground;      // the hung window is the foreground window
    os::UINT sentMessage; // what the monitor sends it
};

class HungPeer : public ::testing::TestWithParam<HungPeerCase> {};

// A window Windows already considers hung is not waited for at all (SMTO_ABORTIFHUNG); one that is only
// busy answers too late and is waited for the whole second. Either way the button pressed meanwhile is
// performed as soon as the send gave up.
TEST_P(HungPeer, TheSendWaitsAtMostOneSecondAndALaterButtonStillWorks) {
    const HungPeerCase& c = GetParam();
    for (const bool hungForLong : {true, false}) {
        SCOPED_TRACE(hungForLong ? "hung" : "busy for 5 s");
        MonitorWorld world;
        world.WriteStringsFile(kStrings);
        world.State().Profiles.Settings.MediaOption = c.mediaOption;
        sim::StandInWindow window{c.title, c.className, 7200, os::WS_OVERLAPPEDWINDOW,
                                  [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; }};
        window.hung = hungForLong;
        window.replyDelay = hungForLong ? 0 : 5000;
        const os::HWND peer = world.World().AddWindow(window);
        if (c.foreground) {
            world.World().SetForeground(peer);
        }
        world.Assignment(0) = actions::ButtonAssignment{};
        world.Assignment(0).Type = c.action;
        world.Assignment(1) = MonitorWorld::KeyAssignment('B');
        world.World().RunUntilIdle();
        world.World().timeline().Clear();

        const sim::Millis start = world.World().Now();
        const sim::Millis waited = hungForLong ? 0 : 1000;
        world.World().At(start + 300, [&world] { world.Driver().InjectEvent(Press(1)); });
        if (c.action != 0) {
            ASSERT_TRUE(world.Inject(Press(0)));
        } else {
            // Announced, then unresponsive: the monitor's answer is the send that waits.
            os::windows().PostMessageW(world.MonitorHwnd(), 1538, reinterpret_cast<os::WPARAM>(peer), 0);
            world.World().RunUntilIdle();
            EXPECT_EQ(world.Monitor().ConfigWindow, peer);
        }

        EXPECT_TRUE(world.World().timeline().OfKind("send-hung").empty())
            << "a plain SendMessageW to a hung window never returns on Windows";
        const std::vector<sim::Effect> timeouts = world.World().timeline().OfKind("send-timeout");
        ASSERT_EQ(timeouts.size(), 1u);
        EXPECT_EQ(timeouts[0].time, start + waited) << "recorded when the wait ends";
        EXPECT_EQ(timeouts[0].Field("msg"), Decimal(c.sentMessage));
        EXPECT_EQ(timeouts[0].Field("flags"), "3") << "SMTO_BLOCK | SMTO_ABORTIFHUNG";
        EXPECT_EQ(timeouts[0].Field("timeout"), "1000");
        const std::vector<sim::Effect> keys = world.World().timeline().OfKind("key");
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].Field("vk"), "66");
        const sim::Millis pressed = start + std::max<sim::Millis>(300, waited);
        EXPECT_EQ(keys[0].time, pressed) << "button 1 waited for the send, no longer";
        EXPECT_EQ(keys[1].time, pressed + 50);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HungPeer,
    ::testing::Values(
        // Winamp's play command (WM_COMMAND 0x111).
        HungPeerCase{"Player", u"Winamp v1.x", u"Winamp", 3, 0x20, false, 0x111},
        // Maximise (WM_SYSCOMMAND 0x112) of a window that has the box.
        HungPeerCase{"ForegroundProgram", u"AppClass", u"App", 4, 0x58, true, 0x112},
        // The answer to its announcement (1539).
        HungPeerCase{"ConfigurationProgram", u"ConfigClass", kConfigTitle, 4, 0, false, 1539}),
    [](const ::testing::TestParamInfo<HungPeerCase>& info) { return std::string(info.param.name); });

// ---- the configuration program's window gone ----

os::HWND AddConfigWindow(MonitorWorld& world, std::vector<os::UINT>* received) {
    return world.World().AddWindow(
        sim::StandInWindow{kConfigTitle, u"ConfigClass", 4242, os::WS_OVERLAPPEDWINDOW,
                           [received](os::UINT message, os::WPARAM, os::LPARAM) -> os::LRESULT {
                               received->push_back(message);
                               return 0;
                           }});
}

TEST(ConfigWindowFaults, ASwitchAfterTheWindowClosedPostsNothingAndStillSavesAndUploads) {
    MonitorWorld world;
    world.WriteStringsFile(kStrings);
    AssignSwitches(world);
    world.Assignment(0, 0, 0).ShowNotice = 0;
    world.Assignment(1, 0, 0).ShowNotice = 0;
    std::vector<os::UINT> received;
    const os::HWND config = AddConfigWindow(world, &received);

    ASSERT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(received, std::vector<os::UINT>{app::MSG_RELOAD_SETTINGS});
    EXPECT_EQ(CountEffects(world, "post", "msg", Decimal(app::MSG_RELOAD_SETTINGS)), 1u);

    world.World().RemoveWindow(config);
    world.World().timeline().Clear();
    const int keyMapsBefore = world.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP);
    ASSERT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(received.size(), 1u) << "nothing reaches the closed window";
    EXPECT_EQ(CountEffects(world, "post", "msg", Decimal(app::MSG_RELOAD_SETTINGS)), 0u);
    EXPECT_EQ(world.State().Profiles.Settings.ProfileCurrent, 0);
    EXPECT_EQ(CountEffects(world, "reg-set", "name", "ProfileCurrent"), 1u) << "the switch is saved";
    EXPECT_EQ(world.Driver().ControlCount(driver::IOCTL_SET_KEY_MAP), keyMapsBefore + 1);
    // And the monitor goes on.
    ASSERT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(world.State().Profiles.Settings.ProfileCurrent, 1);
}

struct ExitCase {
    const char* name;
    bool announced;     // MSG_CONFIG_HELLO gave the monitor the window's handle
    bool removedBefore; // the window is destroyed before the monitor exits
    std::size_t closesReceived;
};

class ConfigWindowAtExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ConfigWindowAtExit, WMCloseGoesOnlyToAWindowThatStillExistsAndTheMonitorEndsCleanly) {
    const ExitCase& c = GetParam();
    MonitorWorld world;
    world.WriteStringsFile(kStrings);
    std::vector<os::UINT> received;
    const os::HWND config = AddConfigWindow(world, &received);
    if (c.announced) {
        os::windows().SendMessageW(world.MonitorHwnd(), kConfigHello, reinterpret_cast<os::WPARAM>(config),
                                   0);
        ASSERT_EQ(world.Monitor().ConfigWindow, config);
        ASSERT_EQ(received, std::vector<os::UINT>{kConfigStatus});
        received.clear();
    }
    if (c.removedBefore) {
        world.World().RemoveWindow(config);
    }
    world.World().timeline().Clear();
    ASSERT_TRUE(world.Driver().IsOpen());

    world.Stop();

    std::size_t closes = 0;
    for (const os::UINT message : received) {
        closes += message == os::WM_CLOSE ? 1 : 0;
    }
    EXPECT_EQ(closes, c.closesReceived);
    EXPECT_EQ(CountEffects(world, "post", "msg", Decimal(os::WM_CLOSE)), c.closesReceived);
    // Ended as always: device closed, icon gone.
    EXPECT_FALSE(world.Driver().IsOpen());
    EXPECT_TRUE(world.World().TrayIcons().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigWindowAtExit,
                         ::testing::Values(
                             // Announced and open: by its handle and again by its title.
                             ExitCase{"AnnouncedAndOpen", true, false, 2},
                             ExitCase{"AnnouncedThenDestroyed", true, true, 0},
                             // Found by title only.
                             ExitCase{"NotAnnouncedAndOpen", false, false, 1},
                             ExitCase{"NotAnnouncedAndDestroyed", false, true, 0}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- each registry key unopenable ----

std::u16string FullPath(const std::u16string& subKey) {
    return u"HKEY_CURRENT_USER\\" + subKey;
}

std::u16string KeyOf(int key) {
    return key == 0 ? profiles::kMainKeyPath : profiles::ProfileKeyPath(key - 1);
}

std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> bytes) {
    return bytes;
}

class RegistryKeyDenied : public ::testing::TestWithParam<int> {};

TEST_P(RegistryKeyDenied, ItsFieldsLoadEmptyTheOtherKeysLoadAndSaveAndTheMonitorRuns) {
    const int denied = GetParam();
    MonitorWorld world;
    world.WriteStringsFile(kStrings);
    sim::SimRegistry& registry = world.World().registry();
    // Every key holds values that differ from the empty table: the main key a current profile and a
    // tray-icon flag, each profile its layer and a name.
    registry.SetValue(FullPath(KeyOf(0)), u"ProfileCurrent", os::REG_BINARY, Bytes({3}));
    registry.SetValue(FullPath(KeyOf(0)), u"TrayIcon", os::REG_BINARY, Bytes({1}));
    for (int profile = 0; profile < profiles::kProfileCount; ++profile) {
        registry.SetValue(FullPath(KeyOf(profile + 1)), u"Keymap", os::REG_BINARY,
                          Bytes({static_cast<std::uint8_t>(1 + profile % 2)}));
        registry.SetValue(FullPath(KeyOf(profile + 1)), u"Name", os::REG_BINARY,
                          Bytes({static_cast<std::uint8_t>('A' + profile), 0}));
    }

    tovik_test::FaultyRegistry faulty;
    faulty.Deny(KeyOf(denied));
    world.World().timeline().Clear();
    // The configuration program asks for a reload.
    os::windows().SendMessageW(world.MonitorHwnd(), app::MSG_RELOAD_SETTINGS, 0, 0);
    const profiles::ProfileTable& table = world.State().Profiles;
    EXPECT_EQ(table.Settings.ProfileCurrent, denied == 0 ? 0 : 3);
    EXPECT_EQ(table.Settings.TrayIcon, denied == 0 ? 0 : 1);
    for (int profile = 0; profile < profiles::kProfileCount; ++profile) {
        const bool lost = denied == profile + 1;
        EXPECT_EQ(table.Profiles[profile].Keymap, lost ? 0 : 1 + profile % 2) << profile;
        EXPECT_EQ(table.Profiles[profile].Name[0], lost ? u'\0' : static_cast<char16_t>(u'A' + profile))
            << profile;
    }
    // Reading created no key and wrote nothing.
    EXPECT_TRUE(world.World().timeline().OfKind("reg-set").empty());

    // A save writes every key but the denied one: each key gets a change of its own to write.
    world.State().Profiles.Settings.LightOption = 1;
    for (profiles::ProfileRecord& profile : world.State().Profiles.Profiles) {
        profile.AutoSwitch = 1;
    }
    profiles::SaveSettings(world.State());
    std::vector<std::size_t> writes(profiles::kProfileCount + 1, 0);
    for (const sim::Effect& effect : world.World().timeline().OfKind("reg-set")) {
        for (int key = 0; key <= profiles::kProfileCount; ++key) {
            const std::u16string path = FullPath(KeyOf(key));
            if (effect.Field("key") == std::string(path.begin(), path.end())) {
                ++writes[static_cast<std::size_t>(key)];
            }
        }
    }
    for (int key = 0; key <= profiles::kProfileCount; ++key) {
        const std::size_t expected = key == denied ? 0u : 1u;
        EXPECT_EQ(writes[static_cast<std::size_t>(key)], expected) << "key " << key;
    }
    // The denied key's stored values are untouched.
    std::vector<std::uint8_t> stored;
    ASSERT_TRUE(registry.GetValue(FullPath(KeyOf(denied)), denied == 0 ? u"ProfileCurrent" : u"Keymap",
                                  nullptr, &stored));
    EXPECT_EQ(stored, Bytes({static_cast<std::uint8_t>(denied == 0 ? 3 : 1 + (denied - 1) % 2)}));

    // And the monitor still handles the keyboard.
    EXPECT_TRUE(world.Inject(Press(0)));
    EXPECT_EQ(HandledCodes(world), std::vector<std::uint32_t>{Press(0)});
}

INSTANTIATE_TEST_SUITE_P(EveryKey, RegistryKeyDenied, ::testing::Range(0, profiles::kProfileCount + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Main")
                                                    : "Profile" + std::to_string(info.param - 1);
                         });

} // namespace
