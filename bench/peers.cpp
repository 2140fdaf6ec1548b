/*
 * Runs one UTF-8 text through each of four XML libraries and reduces the outcome to a number. Each
 * call builds its own parser or document and drops it before returning, so calls share no state
 * except the RapidXML copy buffer, which the caller owns. Expat builds no tree, so its handlers
 * count start tags instead.
 */
#include "peers.h"

#include <expat.h>
#include <pugixml.hpp>
#include <rapidxml.hpp>
#include <tinyxml2.h>

namespace peers {

std::size_t ParsePugixml(const std::string& utf8) {
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    return result ? static_cast<std::size_t>(document.first_child().type()) : 0;
}

std::size_t ParseRapidxml(const std::string& utf8, std::string& scratch) {
    // The parse writes into this buffer, so the copy has to be made again on each call.
    scratch.assign(utf8.data(), utf8.size() + 1); // with the terminating NUL
    rapidxml::xml_document<char> document;
    try {
        document.parse<0>(scratch.data());
    } catch (const rapidxml::parse_error&) {
        return 0;
    }
    return document.first_node() != nullptr ? 1 : 0;
}

std::size_t ParseTinyxml2(const std::string& utf8) {
    tinyxml2::XMLDocument document;
    if (document.Parse(utf8.data(), utf8.size()) != tinyxml2::XML_SUCCESS)
        return 0;
    return document.RootElement() != nullptr ? 1 : 0;
}

namespace {

void XMLCALL CountStart(void* data, const XML_Char*, const XML_Char**) {
    ++*static_cast<std::size_t*>(data);
}
void XMLCALL IgnoreEnd(void*, const XML_Char*) {}
void XMLCALL IgnoreText(void*, const XML_Char*, int) {}

} // namespace

std::size_t ParseExpat(const std::string& utf8) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    std::size_t elements = 0;
    XML_SetUserData(parser, &elements);
    XML_SetElementHandler(parser, CountStart, IgnoreEnd);
    XML_SetCharacterDataHandler(parser, IgnoreText);
    // The final 1 marks this as the last piece of input, so an element left open counts as an
    // error.
    const bool ok = XML_Parse(parser, utf8.data(), static_cast<int>(utf8.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok ? elements : 0;
}

} // namespace peers
