/*
 * Gives each test its own ports and its own folder. SetUp creates a temporary folder, maps it as
 * drive C: and installs ports that point into the fixture object, after saving the set in place.
 * TearDown puts that set back before it removes the folder, so a file written by WriteFile can be
 * opened through its "C:\" path only in between.
 */
#include "text_ports_fixture.h"

#include <atomic>
#include <fstream>
#include <random>

namespace xmltest {

void TextPortsTest::SetUp() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() /
              ("tovikmon-xml-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder_);
    files_.MapDrive(u'C', folder_.string());
    saved_ = os::InstalledPorts();
    // Starts from the saved set, so ports not replaced below stay as they were.
    os::Ports ports = saved_;
    ports.codePages = &codePages_;
    ports.files = &files_;
    ports.kernel = &kernel_;
    ports.diagnostics = &diagnostics_;
    ports.processes = &processes_;
    os::InstallPorts(ports);
    sim::ThreadLastError() = 0;
}

void TextPortsTest::TearDown() {
    os::InstallPorts(saved_);
    // With the error code overload, a failed removal does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::u16string TextPortsTest::WriteFile(std::string_view name, std::string_view bytes) {
    std::ofstream out(HostPath(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return u"C:\\" + U16(name);
}

std::u16string U16(std::string_view utf8) {
    return sim::Utf8ToUtf16(utf8);
}
std::string U8(std::u16string_view text) {
    return sim::Utf16ToUtf8(text);
}

} // namespace xmltest
