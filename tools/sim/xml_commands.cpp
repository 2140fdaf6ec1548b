/*
 * Registers two subcommands that each read one XML file on a simulated Windows and print one JSON
 * object to stdout. Load fills the document, the output is gathered in a string, and a single
 * write sends it. A file that fails to load or parse still gives exit code 0: the loaded and
 * wellFormed fields carry that result.
 */
#include "xml_commands.h"

#include <cstdio>

#include "commands.h"
#include "notify/strings_file.h"
#include "platform/sim/sim_text.h"
#include "platform/sim/sim_world.h"
#include "xml/xml_document.h"
#include "xml/xml_file.h"

namespace simtool {

namespace {

// The registration happens while this constant is initialised; nothing reads the bool itself,
// hence maybe_unused.
[[maybe_unused]] const bool registeredXml =
    RegisterCommand({"xml", "FILE      load and parse an XML file, print the element table", &RunXmlCommand});
[[maybe_unused]] const bool registeredStrings = RegisterCommand(
    {"strings", "FILE  look up every text the monitor uses in a strings file", &RunStringsCommand});

const char* Bool(bool value) {
    return value ? "true" : "false";
}

struct LoadedDocument {
    bool loaded = false;
    bool wellFormed = false;
};

// Parsing is tried only once the text has loaded, so wellFormed implies loaded. Loaded without
// wellFormed means that the text was read but ParseDocument returned false.
LoadedDocument Load(xml::XmlDocument& document, const std::u16string& path) {
    LoadedDocument result;
    result.loaded =
        xml::LoadDocumentText(path, document.DocumentText, document.Report, document.EncodingFlags);
    if (result.loaded)
        result.wellFormed = document.ParseDocument();
    return result;
}

} // namespace

std::string JsonString(std::u16string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char16_t c : text) {
        if (c == u'"') {
            out += "\\\"";
        } else if (c == u'\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\u";
            out += kHex[(c >> 12) & 0xF];
            out += kHex[(c >> 8) & 0xF];
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        }
    }
    out += '"';
    return out;
}

int RunXmlCommand(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return Usage();
    // The reader runs on the simulated Windows: its code pages, files and system messages.
    const sim::SimWorld world;
    xml::XmlDocument document;
    const LoadedDocument state = Load(document, sim::Utf8ToUtf16(args[0]));

    std::string out = "{\"loaded\":";
    out += Bool(state.loaded);
    out += ",\"flags\":" + std::to_string(document.EncodingFlags);
    out += ",\"report\":" + JsonString(document.Report);
    out += ",\"wellFormed\":";
    out += Bool(state.wellFormed);
    out += ",\"textLength\":" + std::to_string(document.DocumentText.size());
    out += ",\"elements\":[";
    // Depends on loaded, not wellFormed: after a failed parse, the elements that the document
    // still counts are printed. Without a loaded text the array stays empty.
    const std::int32_t count = state.loaded ? document.ElementCount() : 0;
    // Element indexes start at 1, so the last one equals count.
    for (std::int32_t index = 1; index <= count; ++index) {
        const xml::ElementRecord& record = document.Record(index);
        if (index > 1)
            out += ",";
        out += "{\"index\":" + std::to_string(index);
        out += ",\"name\":" + JsonString(document.ElementName(index));
        out += ",\"start\":" + std::to_string(record.start);
        out += ",\"length\":" + std::to_string(record.length);
        out += ",\"startTag\":" + std::to_string(record.StartTagLength());
        out += ",\"endTag\":" + std::to_string(record.EndTagLength());
        out += ",\"parent\":" + std::to_string(record.parent);
        out += ",\"firstChild\":" + std::to_string(record.firstChild);
        out += ",\"nextSibling\":" + std::to_string(record.nextSibling);
        out += ",\"prevSibling\":" + std::to_string(record.prevSibling);
        out += ",\"text\":" + JsonString(document.ElementText(index));
        out += "}";
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int RunStringsCommand(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return Usage();
    // The reader runs on the simulated Windows: its code pages, files and system messages.
    const sim::SimWorld world;
    const std::u16string path = sim::Utf8ToUtf16(args[0]);
    xml::XmlDocument document;
    const LoadedDocument state = Load(document, path);

    std::string out = "{\"loaded\":";
    out += Bool(state.loaded);
    out += ",\"report\":" + JsonString(document.Report);
    out += ",\"wellFormed\":";
    out += Bool(state.wellFormed);
    static const char16_t* const kTexts[][2] = {
        {u"MAIN", u"NAME"},     {u"TRAYICON", u"NAME"},      {u"TRAYICON", u"CONFIG"},
        {u"TRAYICON", u"EXIT"}, {u"PROFILESET", u"PROFILE"}, {u"OTHER", u"LAYER"},
    };
    for (const auto& text : kTexts) {
        out += ",";
        // The first part must be a u16string, since + cannot join two pointers. The pair TRAYICON
        // and EXIT gives the key "TRAYICON/EXIT".
        out += JsonString(std::u16string(text[0]) + u"/" + text[1]);
        // The lookup takes the path, not the document loaded above, so it is made for each pair
        // even when loaded or wellFormed is false.
        out += ":" + JsonString(notify::LookupString(path, text[0], text[1]));
    }
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace simtool
