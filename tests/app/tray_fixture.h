// A started monitor on the simulated Windows, with Strings.xml in its folder on a mapped drive C:.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/sim_text.h"
#include "support/monitor_world.h"

namespace tray_test {

inline constexpr char16_t kModulePath[] = u"D:\\Program Files\\TovikMon\\TovikMon.exe";
inline constexpr char kConfigCommandLine[] = "\"D:\\Program Files\\TovikMon\\Pravuleno.exe\"";
inline constexpr char16_t kConfigTitle[] = u"Pravuleno Settings";

inline std::string Utf8(const std::u16string& text) {
    return sim::Utf16ToUtf8(text);
}

struct TrayTexts {
    std::u16string tip = u"TovikMon";
    std::u16string config = u"Settings";
    std::u16string exit = u"Exit";
};

// The monitor lies in a folder with a blank in its name, as under "Program Files", on a drive of its
// own, so that the quoting of the configuration program's command line is exercised.
class TrayTest : public ::testing::Test {
protected:
    TrayTest() {
        static std::atomic<int> counter{0};
        drive_ =
            std::filesystem::temp_directory_path() /
            ("tovikmon-tray-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(Folder());
        world.MapDrive(u'D', drive_.string());
        world.SetModulePath(kModulePath);
        WriteStrings(TrayTexts{});
    }
    ~TrayTest() override {
        monitor.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(drive_, ignored);
    }

    void WriteStrings(const TrayTexts& texts) { WriteStringsTo(Folder(), texts); }
    // The same file in "D:\Program Files", the monitor's parent folder.
    void WriteStringsInParentFolder(const TrayTexts& texts) { WriteStringsTo(Folder().parent_path(), texts); }
    void RemoveStrings() { std::filesystem::remove(Folder() / "Strings.xml"); }

    void WriteStringsTo(const std::filesystem::path& folder, const TrayTexts& texts) {
        std::ofstream file(folder / "Strings.xml", std::ios::binary | std::ios::trunc);
        file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Strings>\n  <MAIN><NAME>" << Utf8(kConfigTitle)
             << "</NAME></MAIN>\n  <TRAYICON>\n    <NAME>" << Utf8(texts.tip) << "</NAME>\n    <CONFIG>"
             << Utf8(texts.config) << "</CONFIG>\n    <EXIT>" << Utf8(texts.exit)
             << "</EXIT>\n  </TRAYICON>\n</Strings>\n";
    }

    // Starts the monitor as the product does, with the keyboard present or absent.
    void Start(bool keyboardPresent) {
        world.driver().SetLoaded(keyboardPresent);
        ASSERT_TRUE(monitor.Start());
        world.RunUntilIdle();
    }

    CTovikMon& Monitor() { return monitor.Monitor(); }
    os::HWND MonitorHwnd() { return monitor.MonitorHwnd(); }

    std::vector<sim::Effect> Of(const std::string& kind) const { return world.timeline().OfKind(kind); }

    // A window of another program that counts the WM_CLOSE it receives.
    os::HWND AddClosableWindow(const std::u16string& title, int* closes) {
        sim::StandInWindow window;
        window.title = title;
        window.className = title + u"Class";
        window.handler = [closes](os::UINT message, os::WPARAM, os::LPARAM) -> os::LRESULT {
            if (message == os::WM_CLOSE) {
                ++*closes;
            }
            return 0;
        };
        return world.AddWindow(window);
    }

    tovik_test::MonitorWorld monitor{tovik_test::MonitorWorldOptions{.start = false}};
    sim::SimWorld& world = monitor.World();

private:
    std::filesystem::path Folder() const { return drive_ / "Program Files" / "TovikMon"; }

    std::filesystem::path drive_;
};

} // namespace tray_test
