// The notice record that the OSD program receives with WM_COPYDATA, and the client that sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace notify {

#pragma pack(push, 1)
struct OsdRequest {
    char16_t Text[256];
    std::uint32_t Reserved1;
    std::uint32_t DisplayTime;
    std::uint32_t Reserved2;
    std::uint32_t TextColor;
    std::uint32_t FontSize;
    char16_t FontFace[256];
};
#pragma pack(pop)

static_assert(sizeof(OsdRequest) == 1044);
static_assert(offsetof(OsdRequest, Text) == 0);
static_assert(offsetof(OsdRequest, Reserved1) == 512);
static_assert(offsetof(OsdRequest, DisplayTime) == 516);
static_assert(offsetof(OsdRequest, Reserved2) == 520);
static_assert(offsetof(OsdRequest, TextColor) == 524);
static_assert(offsetof(OsdRequest, FontSize) == 528);
static_assert(offsetof(OsdRequest, FontFace) == 532);

inline constexpr char16_t kOsdWindowTitle[] = u"OSDMain";

// Finds (or starts) the OSD program and hands it the notice. Gives up silently.
void ShowOsdNotice(const std::u16string& text);

} // namespace notify
