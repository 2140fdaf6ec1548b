// The profiles file of tovikmon-profiles, both ways round. Nothing may be lost:
// - text -> table -> text -> table: a text that reads gives a table whose text reads as the same table,
//   and that text is stable (written the same again);
// - table -> text -> table: any table in the shape a load leaves comes back byte for byte.
//
// Input: [0] even: the rest is a profiles file. Odd: the rest fills a table: [1] the profile (modulo 10),
// [2] the first record (modulo 330, layer by layer) of that profile, then the stored bytes in the order
// the registry keeps them: Language (4), the eight one-byte settings, SwitchCode (3), the profile's five
// one-byte values, Name (260), Exe (260), then whole 1592-byte records from the first one on, as far as
// the input goes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "profile_text.h"

namespace {

using profiles::ProfileTable;

struct Tables {
    std::unique_ptr<ProfileTable> first = std::make_unique<ProfileTable>();
    std::unique_ptr<ProfileTable> second = std::make_unique<ProfileTable>();
};

Tables& Scratch() {
    static Tables tables;
    return tables;
}

profiletext::CheckOptions FormatOnly() {
    profiletext::CheckOptions options;
    options.judge = false;
    return options;
}

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n--- text:\n%s\n", what, text.substr(0, 20000).c_str());
    std::abort();
}

// Reads from the input in order; what it lacks stays zero.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    void Take(void* out, std::size_t count) {
        const std::size_t n = at_ < size_ ? std::min(count, size_ - at_) : 0;
        std::memcpy(out, data_ + at_, n);
        at_ += count;
    }
    // One byte into the low byte of a 32-bit field, as the store loads it.
    void TakeByte(std::int32_t& field) {
        std::uint8_t byte = 0;
        Take(&byte, 1);
        field = byte;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void FillTable(Bytes input, ProfileTable& table) {
    std::uint8_t where[2] = {};
    input.Take(where, 2);
    auto& s = table.Settings;
    input.Take(&s.Language, 4);
    for (std::int32_t* field : {&s.ProfileTotle, &s.ProfileCurrent, &s.AutoSwitch, &s.ShowScreen, &s.TrayIcon,
                                &s.LightOption, &s.MediaOption, &s.bCustomSwitch}) {
        input.TakeByte(*field);
    }
    input.Take(s.SwitchCode, 3);
    auto& p = table.Profiles[where[0] % profiles::kProfileCount];
    for (std::int32_t* field :
         {&p.DeviceMode, &p.AutoSwitch, &p.ButtonInfoChanged, &p.Keymap, &p.KeymapChanged}) {
        input.TakeByte(*field);
    }
    input.Take(p.Name, profiles::kStoredTextBytes);
    input.Take(p.Exe, profiles::kStoredTextBytes);
    auto* records = &p.Buttons[0][0];
    for (int i = where[1] % (profiles::kLayerCount * profiles::kButtonCount);
         i < profiles::kLayerCount * profiles::kButtonCount && !input.Empty(); ++i) {
        input.Take(&records[i], sizeof(records[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Tables& tables = Scratch();
    std::vector<profiletext::Diagnostic> problems;
    if (data[0] % 2 == 0) {
        const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        if (!profiletext::ImportText(text, tables.first.get(), &problems, FormatOnly())) {
            return 0;
        }
    } else {
        std::memset(static_cast<void*>(tables.first.get()), 0, sizeof(ProfileTable));
        FillTable(Bytes(data + 1, size - 1), *tables.first);
    }
    const std::string text = profiletext::ExportText(*tables.first);
    problems.clear();
    if (!profiletext::ImportText(text, tables.second.get(), &problems, FormatOnly())) {
        Fail(problems.empty() ? "the written text does not read" : problems.front().Format("written").c_str(),
             text);
    }
    if (std::memcmp(tables.first.get(), tables.second.get(), sizeof(ProfileTable)) != 0) {
        Fail("the table read back differs", text);
    }
    if (profiletext::ExportText(*tables.second) != text) {
        Fail("the text of the table read back differs", text);
    }
    return 0;
}
