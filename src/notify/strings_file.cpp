/*
 * Looks up one text by section and key in an XML file, and builds the path of the strings file
 * beside the executable.
 */
#include "notify/strings_file.h"

#include "notify/module_path.h"
#include "xml/xml_document.h"
#include "xml/xml_file.h"

namespace notify {

std::u16string LookupString(std::u16string_view path, std::u16string_view section, std::u16string_view key) {
    xml::XmlDocument document;
    if (!xml::LoadDocumentText(path, document.DocumentText, document.Report, document.EncodingFlags))
        return {};
    if (!document.ParseDocument())
        return {};
    // The entered section is not left after a miss, so the next pass searches inside it and ends
    // when no nested section remains.
    for (;;) {
        if (!document.NextChildElement(section))
            return {};
        document.EnterElement();
        if (document.NextChildElement(key))
            return document.ChildElementText();
    }
}

std::u16string BuildStringsFilePath() {
    return ModuleSiblingPath(u"Strings", u"xml");
}

} // namespace notify
