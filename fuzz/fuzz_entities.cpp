// DecodeEntities on arbitrary UTF-16 text: the bytes in pairs, little-endian.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    const std::u16string decoded = xml::DecodeEntities(text);
    // A reference is never shorter than what replaces it.
    if (decoded.size() > text.size()) {
        std::abort();
    }
    // Text without '&' passes unchanged.
    if (text.find(u'&') == std::u16string::npos && decoded != text) {
        std::abort();
    }
    // A count that stops in the middle of the text reads nothing beyond it.
    const auto half = static_cast<std::int32_t>(text.size() / 2);
    if (xml::DecodeEntities(text.data(), half).size() > static_cast<std::size_t>(half)) {
        std::abort();
    }
    return 0;
}
