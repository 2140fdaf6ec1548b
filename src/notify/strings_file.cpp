#include "notify/strings_file.h"

#include "notify/module_path.h"
#include "platform/os.h"
#include "xml/xml_document.h"
#include "xml/xml_file.h"

namespace notify {

std::u16string LookupString(std::u16string_view path, std::u16string_view section, std::u16string_view key) {
    xml::XmlDocument document;
    if (!xml::LoadDocumentText(path, document.DocumentText, document.Report, document.EncodingFlags))
        return {};
    if (!document.ParseDocument())
        return {};
    for (;;) {
        if (!document.NextChildElement(section))
            return {};
        document.EnterElement();
        if (document.NextChildElement(key))
            return document.ChildElementText();
    }
}

std::u16string& StringsFile::Path() {
    static std::u16string path;
    return path;
}

std::u16string StringsFile::PathBeside(std::u16string_view modulePath) {
    return SiblingPath(modulePath, u"Strings", u"xml");
}

std::u16string BuildStringsFilePath() {
    char16_t buffer[260] = {};
    os::DWORD length = os::processes().GetModuleFileNameW(nullptr, buffer, 260);
    if (length > 260)
        length = 260;
    return StringsFile::PathBeside(std::u16string_view(buffer, length));
}

void StringsFile::SetPathFromModule() {
    Path() = BuildStringsFilePath();
}

} // namespace notify
