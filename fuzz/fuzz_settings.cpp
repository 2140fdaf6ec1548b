// Bytes as a registry image of the settings: values of random names, types and sizes (missing, short,
// long), keys that cannot be opened. LoadSettings, SaveSettings, LoadSettings again: the second table is
// the first, byte for byte.
//
// Input: a list of records. [0] the key: low 4 bits 0 = the main key, 1..10 = Profile0..9; bit 4: the
// key is denied for this input; bit 5: a value name from the input instead of a known one.
// [1..2] which known value (little-endian, modulo the key's list). [3] the type. [4..5] the data size
// (little-endian, modulo 2048). Then the data, as far as the input goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/system_state.h"
#include "memory_registry.h"
#include "platform/sim/sim_world.h"
#include "profiles/settings_store.h"

namespace {

const std::u16string kMainNames[] = {u"Language",      u"ProfileTotle", u"ProfileCurrent", u"AutoSwitch",
                                     u"ShowScreen",    u"TrayIcon",     u"LightOption",    u"MediaOption",
                                     u"bCustomSwitch", u"SwitchCode"};
const std::u16string kProfileNames[] = {
    u"DeviceMode", u"AutoSwitch", u"ButtonInfoChanged", u"Keymap", u"KeymapChanged", u"Name", u"Exe"};

bool Install(tovik_fuzz::MemoryRegistry& registry) {
    os::Ports ports = os::InstalledPorts();
    ports.registry = &registry;
    os::InstallPorts(ports);
    return true;
}

struct Fixture {
    std::unique_ptr<sim::SimWorld> world = std::make_unique<sim::SimWorld>();
    // In front of the simulated registry; it also refuses the keys an input denies.
    tovik_fuzz::MemoryRegistry values;
    bool installed = Install(values);
    std::unique_ptr<app::SystemState> first = std::make_unique<app::SystemState>();
    std::unique_ptr<app::SystemState> second = std::make_unique<app::SystemState>();
};

Fixture& World() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

std::u16string KeyPath(int key) {
    return key == 0 ? profiles::kMainKeyPath : profiles::ProfileKeyPath(key - 1);
}

std::u16string ValueName(int key, unsigned selector) {
    if (key == 0) {
        return kMainNames[selector % std::size(kMainNames)];
    }
    const unsigned count = std::size(kProfileNames) + profiles::kLayerCount * profiles::kButtonCount;
    selector %= count;
    if (selector < std::size(kProfileNames)) {
        return kProfileNames[selector];
    }
    selector -= std::size(kProfileNames);
    return profiles::ButtonValueName(static_cast<int>(selector / profiles::kButtonCount),
                                     static_cast<int>(selector % profiles::kButtonCount));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    World();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& fixture = World();
    fixture.values.Clear();

    std::size_t at = 0;
    while (at + 6 <= size) {
        const std::uint8_t keyByte = data[at];
        const int key = (keyByte & 0x0F) % (profiles::kProfileCount + 1);
        const unsigned selector = data[at + 1] | data[at + 2] << 8;
        const os::DWORD type = data[at + 3] % 12;
        std::size_t length = (data[at + 4] | data[at + 5] << 8) % 2048;
        at += 6;
        length = std::min(length, size - at);
        std::u16string name;
        if ((keyByte & 0x20) != 0) {
            // A name of the input's own (up to 16 units) in place of a known one.
            const std::size_t units = std::min<std::size_t>(selector % 17, length / 2);
            for (std::size_t i = 0; i < units; ++i) {
                name.push_back(static_cast<char16_t>(data[at + 2 * i] | data[at + 2 * i + 1] << 8));
            }
        } else {
            name = ValueName(key, selector);
        }
        if ((keyByte & 0x10) != 0) {
            fixture.values.Deny(KeyPath(key));
        }
        fixture.values.Set(KeyPath(key), name, type, data + at, length);
        at += length;
    }

    profiles::LoadSettings(*fixture.first, nullptr);
    const profiles::ProfileTable& table = fixture.first->Profiles;
    // Whatever the registry held, the current profile and every current layer address the table.
    if (table.Settings.ProfileCurrent < 0 || table.Settings.ProfileCurrent >= profiles::kProfileCount) {
        std::abort();
    }
    for (const profiles::ProfileRecord& profile : table.Profiles) {
        if (profile.Keymap < 0 || profile.Keymap >= profiles::kLayerCount || profile.Name[259] != 0 ||
            profile.Exe[259] != 0) {
            std::abort();
        }
    }
    profiles::SaveSettings(*fixture.first);
    profiles::LoadSettings(*fixture.second, nullptr);
    if (std::memcmp(&fixture.first->Profiles, &fixture.second->Profiles, sizeof(profiles::ProfileTable)) !=
        0) {
        std::abort();
    }
    // What this input allocated is freed within it (keys denied, values under names it made up, the hot
    // key effects each load records): libFuzzer scans the whole heap for leaks after any input that
    // leaves more allocations than it found.
    fixture.values.Clear();
    fixture.world->timeline().Clear();
    return 0;
}
