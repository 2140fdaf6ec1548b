// Text file loading: a file in UTF-8, UTF-16 or an 8-bit code page into one UTF-16 string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os_types.h"

namespace xml {

constexpr std::uint32_t ENC_UTF16LE_BOM = 0x1;
constexpr std::uint32_t ENC_UTF8_BOM = 0x4;
constexpr std::uint32_t ENC_READING = 0x10; // set only while the file is open
constexpr std::uint32_t ENC_UTF16BE_BOM = 0x80;
constexpr std::uint32_t ENC_BOM_FLAGS = ENC_UTF16LE_BOM | ENC_UTF8_BOM | ENC_UTF16BE_BOM;

struct BomEntry {
    unsigned char bytes[3];
    int length;
    const char16_t* encodingName;
    std::uint32_t flag;
};
// Tried in this order.
extern const BomEntry BomTable[3];

// The record of one load.
struct FileReadState {
    os::CrtFile* file = nullptr;
    std::uint32_t flags = 0;      // encoding flags plus ENC_READING
    std::int64_t byteCount = 0;   // the file size less the mark
    std::int64_t bytesToRead = 0; // in the next block
    int unitSize = 1;             // 1 for 8-bit files, 2 for UTF-16 files
    std::int64_t unitsRead = 0;
    std::u16string report;       // of the current step
    std::u16string encodingName; // empty until decided
};

// The system's message for the last error, first line only; empty when the system has none.
std::u16string SystemErrorText();

bool LooksLikeUtf8(const unsigned char* bytes, std::size_t count);

// Loads the file at path into text (emptied in every case) and writes the load's report. flags is the
// document's EncodingFlags: read at the start, written back after a successful open. Returns true when
// the file was opened and read.
bool LoadDocumentText(std::u16string_view path, std::u16string& text, std::u16string& report,
                      std::uint32_t& flags);

} // namespace xml
