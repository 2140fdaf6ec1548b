// Bytes as Strings.xml: loading (mark, encoding, conversion), parsing, every element's name and text,
// and the six lookups the monitor makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "memory_file.h"
#include "notify/strings_file.h"
#include "platform/os.h"
#include "platform/sim/sim_world.h"
#include "xml/xml_document.h"
#include "xml/xml_file.h"

namespace {

constexpr char16_t kPath[] = u"C:\\TovikMon\\Strings.xml";

tovik_fuzz::MemoryFile& File() {
    static tovik_fuzz::MemoryFile file;
    return file;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void WalkDocument(const xml::XmlDocument& document) {
    const auto textLength = static_cast<std::int64_t>(document.DocumentText.size());
    const std::int32_t count = document.ElementCount();
    for (std::int32_t i = 1; i <= count; ++i) {
        const xml::ElementRecord& record = document.Record(i);
        Check(record.start >= 0 && record.length >= 0 &&
              static_cast<std::int64_t>(record.start) + record.length <= textLength);
        Check(record.StartTagLength() <= record.length);
        for (const std::int32_t link :
             {record.parent, record.firstChild, record.nextSibling, record.prevSibling}) {
            Check(link >= 0 && link <= count);
        }
        const std::u16string_view name = document.ElementName(i);
        Check(name.empty() || (name.data() >= document.DocumentText.data() &&
                               name.data() + name.size() <= document.DocumentText.data() + textLength));
        const std::u16string text = document.ElementText(i);
        Check(static_cast<std::int64_t>(text.size()) <= record.length);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The simulated Windows supplies the code pages, last errors and message texts; the file comes
    // from memory.
    static std::unique_ptr<sim::SimWorld> world = std::make_unique<sim::SimWorld>();
    os::Ports ports = os::InstalledPorts();
    ports.files = &File();
    os::InstallPorts(ports);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    File().Set(data, size);
    {
        xml::XmlDocument document;
        if (xml::LoadDocumentText(kPath, document.DocumentText, document.Report, document.EncodingFlags)) {
            Check((document.EncodingFlags & xml::ENC_READING) == 0);
            document.ParseDocument();
            WalkDocument(document);
        }
    }
    static constexpr std::u16string_view kLookups[6][2] = {
        {u"MAIN", u"NAME"},     {u"TRAYICON", u"NAME"},      {u"TRAYICON", u"CONFIG"},
        {u"TRAYICON", u"EXIT"}, {u"PROFILESET", u"PROFILE"}, {u"OTHER", u"LAYER"},
    };
    for (const auto& lookup : kLookups) {
        const std::u16string text = notify::LookupString(kPath, lookup[0], lookup[1]);
        // Text comes from the file: never more units than the file has bytes (UTF-16 halves them,
        // 8-bit and UTF-8 map at most one unit per byte).
        Check(text.size() <= size);
    }
    return 0;
}
