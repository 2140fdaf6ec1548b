// Encoding names and conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/xml_scanner.h"

namespace xml {

// The encoding name that a UTF-16 text declares about itself (XML declaration or HTML meta charset),
// or the empty string. The search ends at the first NUL unit.
std::u16string SniffDeclaredEncoding(std::u16string_view text);

// From the cursor's next position, skipping the tag's own name: on true, the cursor's name range holds
// the value of the attribute named name. An attribute without a value is not found.
bool FindAttributeValue(TextCursor& cursor, std::u16string_view name);

// CodePageTable: 150 buckets of packed entries "<2-digit length><5-digit code page><lower-case name>".
constexpr int kCodePageBucketCount = 150;
extern const char* const CodePageTable[kCodePageBucketCount];

constexpr int CODE_PAGE_UTF32 = 65005;

// 0 for the empty name, 65005 for a name beginning "UTF-32", the table's code page, or -1 (unknown).
int CodePageFromName(std::u16string_view name);

// Converts 8-bit (or UTF-32 little-endian) bytes to UTF-16 by encoding name, through the platform's
// MultiByteToWideChar. A code page that the platform rejects gives the empty text.
std::u16string ConvertToUtf16(std::u16string_view encodingName, const char* bytes, std::int32_t count);

} // namespace xml
