// SniffDeclaredEncoding and CodePageFromName on arbitrary text, then the conversion of the rest of the
// bytes by the name found. The first byte chooses how the bytes become UTF-16: as Latin-1 units (names
// and declarations as they are usually written) or in little-endian pairs (any unit at all).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "platform/sim/sim_text.h"
#include "xml/xml_encoding.h"

namespace {

void CheckCodePage(std::u16string_view name) {
    const int codePage = xml::CodePageFromName(name);
    if (name.empty() && codePage != 0) {
        std::abort();
    }
    if (name.size() >= 6 && name.substr(0, 6) == u"UTF-32" && codePage != xml::CODE_PAGE_UTF32) {
        std::abort();
    }
    if (codePage < -1 || codePage > 65535) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static sim::SimCodePages codePages;
    os::Ports ports;
    ports.codePages = &codePages;
    os::InstallPorts(ports);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::u16string text;
    if ((data[0] & 1) == 0) {
        text.assign(data + 1, data + size);
    } else {
        for (std::size_t i = 1; i + 1 < size; i += 2) {
            text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
        }
    }
    CheckCodePage(text);
    const std::u16string declared = xml::SniffDeclaredEncoding(text);
    // The name is a piece of the text before its first NUL.
    const std::u16string_view searched(
        text.data(), text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
    if (!declared.empty() && searched.find(declared) == std::u16string_view::npos) {
        std::abort();
    }
    CheckCodePage(declared);
    if (xml::CodePageFromName(declared) > 0) {
        const auto* bytes = reinterpret_cast<const char*>(data + 1);
        const std::u16string converted =
            xml::ConvertToUtf16(declared, bytes, static_cast<std::int32_t>(size - 1));
        // One unit per byte at most for 8-bit and multi-byte code pages alike.
        if (converted.size() > size - 1) {
            std::abort();
        }
    }
    return 0;
}
