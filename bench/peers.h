// The anchor parsers, each fed the UTF-8 form of a document in the way it is normally used.
#pragma once

#include <cstddef>
#include <string>

namespace peers {

// Each parses the whole document and returns a value derived from the result (so that nothing is
// optimised away); 0 means the parser reported an error.
std::size_t ParsePugixml(const std::string& utf8);
// RapidXML parses in place: the text is first copied into scratch (part of the measured work).
std::size_t ParseRapidxml(const std::string& utf8, std::string& scratch);
std::size_t ParseTinyxml2(const std::string& utf8);
std::size_t ParseExpat(const std::string& utf8);

} // namespace peers
