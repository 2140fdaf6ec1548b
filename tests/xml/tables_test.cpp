// Both tables against independent lists: every entry of the EntityTable (253 HTML 4.01 names and
// "apos") and of the CodePageTable (254 names, 116 code pages), in both directions.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml/xml_encoding.h"

namespace {

// One row of the reference list. The same rows drive two checks: the lookup functions are asked
// for the name exactly as written here, and the unpacked table is compared with the names folded
// to lower case.
struct EntityEntry {
    const char* name; // the standard name, in its standard case
    // The largest value in the list is 0x2666 (9830), so each code point fits a single UTF-16 unit
    // and the four decimal digits that the packed table gives to a number. A row above 0xFFFF
    // would break the one-unit comparison in the entity test, and one above 9999 would not fit the
    // packed field.
    std::uint32_t codePoint;
};

// HTML 4.01 (HTMLlat1, HTMLsymbol, HTMLspecial) and "apos", by code point.
const EntityEntry kEntities[] = {
    {"quot", 0x0022},   {"amp", 0x0026},    {"apos", 0x0027},    {"lt", 0x003C},       {"gt", 0x003E},
    {"nbsp", 0x00A0},   {"iexcl", 0x00A1},  {"cent", 0x00A2},    {"pound", 0x00A3},    {"curren", 0x00A4},
    {"yen", 0x00A5},    {"brvbar", 0x00A6}, {"sect", 0x00A7},    {"uml", 0x00A8},      {"copy", 0x00A9},
    {"ordf", 0x00AA},   {"laquo", 0x00AB},  {"not", 0x00AC},     {"shy", 0x00AD},      {"reg", 0x00AE},
    {"macr", 0x00AF},   {"deg", 0x00B0},    {"plusmn", 0x00B1},  {"sup2", 0x00B2},     {"sup3", 0x00B3},
    {"acute", 0x00B4},  {"micro", 0x00B5},  {"para", 0x00B6},    {"middot", 0x00B7},   {"cedil", 0x00B8},
    {"sup1", 0x00B9},   {"ordm", 0x00BA},   {"raquo", 0x00BB},   {"frac14", 0x00BC},   {"frac12", 0x00BD},
    {"frac34", 0x00BE}, {"iquest", 0x00BF}, {"Agrave", 0x00C0},  {"Aacute", 0x00C1},   {"Acirc", 0x00C2},
    {"Atilde", 0x00C3}, {"Auml", 0x00C4},   {"Aring", 0x00C5},   {"AElig", 0x00C6},    {"Ccedil", 0x00C7},
    {"Egrave", 0x00C8}, {"Eacute", 0x00C9}, {"Ecirc", 0x00CA},   {"Euml", 0x00CB},     {"Igrave", 0x00CC},
    {"Iacute", 0x00CD}, {"Icirc", 0x00CE},  {"Iuml", 0x00CF},    {"ETH", 0x00D0},      {"Ntilde", 0x00D1},
    {"Ograve", 0x00D2}, {"Oacute", 0x00D3}, {"Ocirc", 0x00D4},   {"Otilde", 0x00D5},   {"Ouml", 0x00D6},
    {"times", 0x00D7},  {"Oslash", 0x00D8}, {"Ugrave", 0x00D9},  {"Uacute", 0x00DA},   {"Ucirc", 0x00DB},
    {"Uuml", 0x00DC},   {"Yacute", 0x00DD}, {"THORN", 0x00DE},   {"szlig", 0x00DF},    {"agrave", 0x00E0},
    {"aacute", 0x00E1}, {"acirc", 0x00E2},  {"atilde", 0x00E3},  {"auml", 0x00E4},     {"aring", 0x00E5},
    {"aelig", 0x00E6},  {"ccedil", 0x00E7}, {"egrave", 0x00E8},  {"eacute", 0x00E9},   {"ecirc", 0x00EA},
    {"euml", 0x00EB},   {"igrave", 0x00EC}, {"iacute", 0x00ED},  {"icirc", 0x00EE},    {"iuml", 0x00EF},
    {"eth", 0x00F0},    {"ntilde", 0x00F1}, {"ograve", 0x00F2},  {"oacute", 0x00F3},   {"ocirc", 0x00F4},
    {"otilde", 0x00F5}, {"ouml", 0x00F6},   {"divide", 0x00F7},  {"oslash", 0x00F8},   {"ugrave", 0x00F9},
    {"uacute", 0x00FA}, {"ucirc", 0x00FB},  {"uuml", 0x00FC},    {"yacute", 0x00FD},   {"thorn", 0x00FE},
    {"yuml", 0x00FF},   {"OElig", 0x0152},  {"oelig", 0x0153},   {"Scaron", 0x0160},   {"scaron", 0x0161},
    {"Yuml", 0x0178},   {"fnof", 0x0192},   {"circ", 0x02C6},    {"tilde", 0x02DC},    {"Alpha", 0x0391},
    {"Beta", 0x0392},   {"Gamma", 0x0393},  {"Delta", 0x0394},   {"Epsilon", 0x0395},  {"Zeta", 0x0396},
    {"Eta", 0x0397},    {"Theta", 0x0398},  {"Iota", 0x0399},    {"Kappa", 0x039A},    {"Lambda", 0x039B},
    {"Mu", 0x039C},     {"Nu", 0x039D},     {"Xi", 0x039E},      {"Omicron", 0x039F},  {"Pi", 0x03A0},
    {"Rho", 0x03A1},    {"Sigma", 0x03A3},  {"Tau", 0x03A4},     {"Upsilon", 0x03A5},  {"Phi", 0x03A6},
    {"Chi", 0x03A7},    {"Psi", 0x03A8},    {"Omega", 0x03A9},   {"alpha", 0x03B1},    {"beta", 0x03B2},
    {"gamma", 0x03B3},  {"delta", 0x03B4},  {"epsilon", 0x03B5}, {"zeta", 0x03B6},     {"eta", 0x03B7},
    {"theta", 0x03B8},  {"iota", 0x03B9},   {"kappa", 0x03BA},   {"lambda", 0x03BB},   {"mu", 0x03BC},
    {"nu", 0x03BD},     {"xi", 0x03BE},     {"omicron", 0x03BF}, {"pi", 0x03C0},       {"rho", 0x03C1},
    {"sigmaf", 0x03C2}, {"sigma", 0x03C3},  {"tau", 0x03C4},     {"upsilon", 0x03C5},  {"phi", 0x03C6},
    {"chi", 0x03C7},    {"psi", 0x03C8},    {"omega", 0x03C9},   {"thetasym", 0x03D1}, {"upsih", 0x03D2},
    {"piv", 0x03D6},    {"ensp", 0x2002},   {"emsp", 0x2003},    {"thinsp", 0x2009},   {"zwnj", 0x200C},
    {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},     {"ndash", 0x2013},    {"mdash", 0x2014},
    {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},   {"ldquo", 0x201C},    {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},  {"bull", 0x2022},     {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"Prime", 0x2033},   {"lsaquo", 0x2039},   {"rsaquo", 0x203A},
    {"oline", 0x203E},  {"frasl", 0x2044},  {"euro", 0x20AC},    {"image", 0x2111},    {"weierp", 0x2118},
    {"real", 0x211C},   {"trade", 0x2122},  {"alefsym", 0x2135}, {"larr", 0x2190},     {"uarr", 0x2191},
    {"rarr", 0x2192},   {"darr", 0x2193},   {"harr", 0x2194},    {"crarr", 0x21B5},    {"lArr", 0x21D0},
    {"uArr", 0x21D1},   {"rArr", 0x21D2},   {"dArr", 0x21D3},    {"hArr", 0x21D4},     {"forall", 0x2200},
    {"part", 0x2202},   {"exist", 0x2203},  {"empty", 0x2205},   {"nabla", 0x2207},    {"isin", 0x2208},
    {"notin", 0x2209},  {"ni", 0x220B},     {"prod", 0x220F},    {"sum", 0x2211},      {"minus", 0x2212},
    {"lowast", 0x2217}, {"radic", 0x221A},  {"prop", 0x221D},    {"infin", 0x221E},    {"ang", 0x2220},
    {"and", 0x2227},    {"or", 0x2228},     {"cap", 0x2229},     {"cup", 0x222A},      {"int", 0x222B},
    {"there4", 0x2234}, {"sim", 0x223C},    {"cong", 0x2245},    {"asymp", 0x2248},    {"ne", 0x2260},
    {"equiv", 0x2261},  {"le", 0x2264},     {"ge", 0x2265},      {"sub", 0x2282},      {"sup", 0x2283},
    {"nsub", 0x2284},   {"sube", 0x2286},   {"supe", 0x2287},    {"oplus", 0x2295},    {"otimes", 0x2297},
    {"perp", 0x22A5},   {"sdot", 0x22C5},   {"lceil", 0x2308},   {"rceil", 0x2309},    {"lfloor", 0x230A},
    {"rfloor", 0x230B}, {"lang", 0x2329},   {"rang", 0x232A},    {"loz", 0x25CA},      {"spades", 0x2660},
    {"clubs", 0x2663},  {"hearts", 0x2665}, {"diams", 0x2666},
};

// One code page with the names that lead to it. Several names may share a page, but a name may
// stand only once in the whole list, because the test builds a map from name to page and counts
// its keys.
struct CodePageEntry {
    // Stands in one row only: the test expects as many distinct numbers in the table as there are
    // rows here. The largest is 65001, which takes up all five digits of the packed number field.
    int codePage;
    // Written in lower case, since the names unpacked from the table are searched among them by
    // exact comparison. The upper-case spellings are derived with Upper.
    std::vector<const char*> names;
};

// The code pages and their names, by code page.
const CodePageEntry kCodePages[] = {
    {37, {"ebcdic-cp-us"}},
    {420, {"x-ebcdic-arabic"}},
    {437, {"437", "codepage437", "cp437", "cspc8", "ibm437"}},
    {708, {"asmo-708"}},
    {720, {"dos-720"}},
    {737, {"ibm737"}},
    {775, {"cp500", "ibm775"}},
    {850, {"ibm850"}},
    {852, {"cp852", "ibm852"}},
    {857, {"ibm857"}},
    {861, {"ibm861"}},
    {862, {"dos-862"}},
    {866, {"cp866", "ibm866"}},
    {869, {"ibm869"}},
    {870, {"cp870"}},
    {874, {"dos-874", "iso-8859-11", "tis-620", "windows-874"}},
    {875, {"x-ebcdic-greekmodern"}},
    {932, {"csshiftjis", "cswindows31j", "ms_kanji", "shift-jis", "shift_jis", "x-ms-cp932", "x-sjis"}},
    {936,
     {"chinese", "cn-gb", "csgb231280", "csgb2312", "csiso58gb231280", "gb2312", "gb2312-80", "gb231280",
      "gb_2312-80", "gbk", "iso-ir-58"}},
    {949,
     {"csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601", "ks_c_5601-1987", "ks_c_5601-1989",
      "ks_c_5601_1987", "ksc5601", "ksc_5601"}},
    {950, {"big5", "cn-big5", "csbig5", "x-x-big5"}},
    {1026, {"cp1026"}},
    {1140, {"x-ebcdic-cp-us-euro"}},
    {1142, {"x-ebcdic-denmarknorway-euro"}},
    {1143, {"x-ebcdic-finlandsweden-euro", "x-ebcdic-france", "x-ebcdic-germany-euro"}},
    {1144, {"x-ebcdic-italy-euro"}},
    {1145, {"x-ebcdic-spain-euro"}},
    {1146, {"x-ebcdic-uk-euro"}},
    {1147, {"x-ebcdic-france-euro"}},
    {1148, {"x-ebcdic-international-euro"}},
    {1149, {"x-ebcdic-icelandic-euro"}},
    {1200, {"unicode", "utf-16"}},
    {1201, {"unicodefffe"}},
    {1250, {"windows-1250", "x-cp1250"}},
    {1251, {"windows-1251", "x-cp1251"}},
    {1252, {"iso-ir-6", "us", "windows-1252", "x-ansi"}},
    {1253, {"windows-1253"}},
    {1254, {"windows-1254"}},
    {1255, {"iso_8859-8-i", "windows-1255"}},
    {1256, {"cp1256", "windows-1256"}},
    {1257, {"windows-1257"}},
    {1258, {"windows-1258"}},
    {1361, {"johab"}},
    {10000, {"macintosh"}},
    {10001, {"x-mac-japanese"}},
    {10002, {"x-mac-chinesetrad"}},
    {10003, {"x-mac-korean"}},
    {10004, {"x-mac-arabic"}},
    {10005, {"x-mac-hebrew"}},
    {10006, {"x-mac-greek"}},
    {10007, {"x-mac-cyrillic"}},
    {10008, {"x-mac-chinesesimp"}},
    {10029, {"x-mac-ce"}},
    {10079, {"x-mac-icelandic"}},
    {10081, {"x-mac-turkish"}},
    {20000, {"x-chinese-cns"}},
    {20002, {"x-chinese-eten"}},
    {20105, {"x-ia5"}},
    {20106, {"x-ia5-german"}},
    {20107, {"x-ia5-swedish"}},
    {20108, {"x-ia5-norwegian"}},
    {20127,
     {"ansi_x3.4-1968", "ansi_x3.4-1986", "ascii", "cp367", "csascii", "ibm367", "iso-ir-6us", "iso646-us",
      "iso_646.irv:1991", "us-ascii"}},
    {20273, {"x-ebcdic-germany"}},
    {20277, {"x-ebcdic-denmarknorway"}},
    {20278, {"x-ebcdic-finlandsweden"}},
    {20280, {"x-ebcdic-italy"}},
    {20284, {"x-ebcdic-spain"}},
    {20285, {"x-ebcdic-uk"}},
    {20290, {"x-ebcdic-japanesekatakana"}},
    {20423, {"x-ebcdic-greek"}},
    {20424, {"x-ebcdic-hebrew"}},
    {20833, {"x-ebcdic-koreanextended"}},
    {20838, {"x-ebcdic-thai"}},
    {20866, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8r"}},
    {20873, {"x-ebcdic-icelandic"}},
    {20880, {"x-ebcdic-cyrillicrussian"}},
    {20905, {"x-ebcdic-turkish"}},
    {21025, {"x-ebcdic-cyrillicserbianbulgarian"}},
    {21866, {"koi8-ru", "koi8-u"}},
    {28591,
     {"cp819", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso_8859-1", "iso_8859-1:1987", "l1",
      "latin1"}},
    {28592,
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso_8859-2", "iso_8859-2:1987", "l2",
      "latin2"}},
    {28593, {"csiso", "iso-8859-3", "iso-ir-109", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
    {28594, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
    {28595,
     {"csisolatin5", "csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso_8859-5",
      "iso_8859-5:1988", "l5"}},
    {28596,
     {"arabic", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-ir-127", "iso_8859-6", "iso_8859-6:1987"}},
    {28597,
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso_8859-7",
      "iso_8859-7:1987"}},
    {28598,
     {"csisolatinhebrew", "hebrew", "iso-8859-8", "iso-ir-138", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {28599, {"iso-8859-9", "iso-ir-148", "iso_8859-9", "iso_8859-9:1989", "latin5"}},
    {28605, {"iso-8859-15", "iso_8859-15", "l9", "latin9"}},
    {29001, {"x-europa"}},
    {38598, {"iso-8859-8-i", "logical"}},
    {50220, {"iso-2022-jp"}},
    {50221, {"_iso-2022-jp", "csiso2022jp"}},
    {50222, {"_iso-2022-jp$sio"}},
    {50225, {"csiso2022kr", "iso-2022-kr"}},
    {50930, {"x-ebcdic-japaneseandkana"}},
    {50933, {"x-ebcdic-japaneseanduscanada", "x-ebcdic-koreanandkoreanextended"}},
    {50935, {"x-ebcdic-simplifiedchinese"}},
    {50937, {"x-ebcdic-traditionalchinese"}},
    {50939, {"x-ebcdic-japaneseandjapaneselatin"}},
    {51932,
     {"cseucpkdfmtjapanese", "euc-jp", "extended_unix_code_packed_format_for_japanese", "x-euc", "x-euc-jp"}},
    {51936, {"euc-cn", "x-euc-cn"}},
    {51949, {"cseuckr"}},
    {52936, {"hz-gb-2312"}},
    {57002, {"x-iscii-de"}},
    {57003, {"x-iscii-be"}},
    {57004, {"x-iscii-ta"}},
    {57005, {"x-iscii-te"}},
    {57006, {"x-iscii-as"}},
    {57007, {"x-iscii-or"}},
    {57008, {"x-iscii-ka"}},
    {57009, {"x-iscii-ma"}},
    {57010, {"x-iscii-gu"}},
    {57011, {"x-iscii-pa"}},
    {65000, {"csunicode11utf7", "unicode-1-1-utf-7", "utf-7", "x-unicode-2-0-utf-7"}},
    {65001, {"unicode-1-1-utf-8", "unicode-2-0-utf-8", "utf-8", "x-unicode-2-0-utf-8"}},
};

// Widens unit by unit without decoding, which is right only for ASCII. A byte above 0x7F would
// become a wrong unit, and where char is signed it would be sign-extended (0xE9 would give
// 0xFFE9). The names in both lists are plain ASCII.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Works on its own copy and shifts only 'a' to 'z', for example 'a' (97) to 'A' (65). Digits and
// the marks found in the names, such as '-', '_', ':' and '$', stay as they are, and the result
// does not depend on the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// Every packed entry of a bucket table: (name, number, bucket).
struct Packed {
    // The name as stored in the table, without its length prefix.
    std::string name;
    // The code point for the entity table, the code page for the code page table.
    int number;
    // Index of the bucket string the entry was found in, kept so that the tests can compare it
    // with the bucket computed from the name.
    int bucket;
};

// Turns a bucket table back into a flat list. Each bucket is one zero-terminated string of records
// set end to end: the name's length, the number, both in decimal with a fixed count of digits,
// then the name itself. With 1 and 4 digits "30038amp" reads as length 3, number 38, name "amp";
// with 2 and 5 digits "0565001utf-8" reads as length 5, number 65001, name "utf-8". Entries keep
// the order of the table, which the entity test relies on.
std::vector<Packed> Unpack(const char* const* buckets, int count, int lengthDigits, int numberDigits) {
    std::vector<Packed> entries;
    for (int b = 0; b < count; ++b) {
        // An empty bucket is an empty string and adds nothing. The terminator is looked for only
        // between records, so the digits and the name of a record must be complete; a length that
        // is too large would carry the pointer past the end of the string.
        for (const char* p = buckets[b]; *p != 0;) {
            int length = 0;
            // The count of digits is fixed because no separator divides the length from the
            // number, nor the number from a name that may itself begin with a digit, as "437"
            // does.
            for (int i = 0; i < lengthDigits; ++i)
                length = length * 10 + (*p++ - '0');
            int number = 0;
            for (int i = 0; i < numberDigits; ++i)
                number = number * 10 + (*p++ - '0');
            // The name has no terminator of its own, so it is built from the pointer and the
            // length just read.
            entries.push_back({std::string(p, static_cast<std::size_t>(length)), number, b});
            // Steps over the name to the first length digit of the next record, or to the
            // terminator.
            p += length;
        }
    }
    return entries;
}

// Checks the entity table from both sides. The first loop goes from the list through the public
// functions; the rest unpacks the raw table and goes back to the list, which also catches entries
// the list does not have, a wrong bucket and a wrong order of twins.
TEST(EntityTable, EveryEntryAgainstTheList) {
    // Guards the list itself: a row lost or added here stops the test before the counts below are
    // compared with it.
    ASSERT_EQ(std::size(kEntities), 253u);
    // Each standard name, written as the standard writes it, yields its own code point.
    for (const EntityEntry& entry : kEntities) {
        // The case is kept on purpose. "Dagger" is 0x2021 and "dagger" is 0x2020, so a lookup that
        // merely ignored case would give one of them the wrong code point.
        const std::u16string name = Wide(entry.name);
        // LookupEntity gets the bare name and its length in units, without the '&' and the ';'.
        EXPECT_EQ(xml::LookupEntity(name.data(), static_cast<std::int32_t>(name.size())),
                  static_cast<std::int32_t>(entry.codePoint))
            << entry.name;
        // The same name as a full reference, so that finding the name between '&' and ';' is
        // covered too. The result must be the one character alone, with neither delimiter left
        // over.
        const std::u16string decoded = xml::DecodeEntities(u"&" + name + u";");
        EXPECT_EQ(decoded, std::u16string(1, static_cast<char16_t>(entry.codePoint))) << entry.name;
    }
    // The table holds exactly these names, folded, each in its bucket, the capital member of a pair
    // first.
    const std::vector<Packed> packed = Unpack(xml::EntityTable, xml::kEntityBucketCount, 1, 4);
    // Stops here on a wrong count, since the size arithmetic further down would then have no
    // meaning.
    ASSERT_EQ(packed.size(), 253u);
    // A multimap, because two standard names can fold to one key: "Dagger" and "dagger" both
    // become "dagger", with 0x2021 and 0x2020. A plain map would drop the second one.
    std::multimap<std::string, std::uint32_t> byFolded;
    for (const EntityEntry& entry : kEntities) {
        std::string folded = entry.name;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, which a signed char could give.
        for (char& c : folded)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        byFolded.emplace(folded, entry.codePoint);
    }
    // Folded name to the numbers found for it, in table order. Twins have the same byte sum and so
    // belong in the same bucket, which makes their order within the bucket string the order of
    // this vector.
    std::map<std::string, std::vector<int>> seen;
    for (const Packed& entry : packed) {
        // A name's bucket is the sum of its bytes modulo the number of buckets. "lt" gives 108 +
        // 116 = 224, so it belongs in bucket 224 % kEntityBucketCount. The sum is taken over the
        // folded name.
        int sum = 0;
        for (char c : entry.name) {
            // A capital stored in the table would give another sum and another key than the folded
            // name from the list.
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << entry.name;
            sum += static_cast<unsigned char>(c);
        }
        EXPECT_EQ(sum % xml::kEntityBucketCount, entry.bucket) << entry.name;
        // The shortest names, such as "lt", have two characters and the longest, "thetasym", has
        // eight, so one digit is enough for the length.
        EXPECT_GE(entry.name.size(), 2u);
        EXPECT_LE(entry.name.size(), 8u);
        seen[entry.name].push_back(entry.number);
    }
    // 253 names less one for each of the 64 pairs leaves 189 distinct keys.
    ASSERT_EQ(seen.size(), byFolded.size() - 64); // 64 pairs share a key
    for (const auto& [folded, numbers] : seen) {
        std::vector<std::uint32_t> expected;
        // All code points the list has for this key: two for a pair such as "dagger", one for a
        // name without a twin, none if the table holds a name the list does not know.
        auto range = byFolded.equal_range(folded);
        for (auto it = range.first; it != range.second; ++it)
            expected.push_back(it->second);
        // Has to stop the test on a mismatch, because expected[0] is read below and would not
        // exist for an unknown name.
        ASSERT_EQ(numbers.size(), expected.size()) << folded;
        if (numbers.size() == 2) {
            // The member with a capital comes first: its lower-case twin is the all-lower-case name.
            std::uint32_t lower = 0;
            // The comparison is with the name in its standard case, so only the all-lower-case
            // twin can match. For "dagger" this finds 0x2020, which must then be the second
            // number, while the first must be something else.
            for (const EntityEntry& entry : kEntities)
                if (std::string(entry.name) == folded)
                    lower = entry.codePoint;
            EXPECT_EQ(static_cast<std::uint32_t>(numbers[1]), lower) << folded;
            EXPECT_NE(static_cast<std::uint32_t>(numbers[0]), lower) << folded;
        } else {
            // Without a twin there is no order to check, only the value.
            EXPECT_EQ(static_cast<std::uint32_t>(numbers[0]), expected[0]) << folded;
        }
    }
}

// The same two-way check for code pages: every listed name through CodePageFromName in lower and
// in upper case, then every packed record back against the list.
TEST(CodePageTable, EveryEntryAgainstTheList) {
    ASSERT_EQ(std::size(kCodePages), 116u);
    std::map<std::string, int> expected;
    for (const CodePageEntry& page : kCodePages) {
        for (const char* name : page.names) {
            EXPECT_EQ(xml::CodePageFromName(Wide(name)), page.codePage) << name;
            // Upper changes letters only, so "iso_8859-1:1987" is asked for as "ISO_8859-1:1987"
            // and must give the same page 28591.
            EXPECT_EQ(xml::CodePageFromName(Wide(Upper(name))), page.codePage) << name;
            // emplace leaves an existing key alone, so a name listed twice would not raise the
            // size and the count after the loop would fail.
            expected.emplace(name, page.codePage);
        }
    }
    ASSERT_EQ(expected.size(), 254u);
    // Two digits for the length because the longest name has 45 characters, five for the number
    // because code pages go up to 65001.
    const std::vector<Packed> packed = Unpack(xml::CodePageTable, xml::kCodePageBucketCount, 2, 5);
    ASSERT_EQ(packed.size(), 254u);
    // Collects the distinct pages the table reaches, since several names may lead to one page.
    std::set<int> pages;
    for (const Packed& entry : packed) {
        int sum = 0;
        for (char c : entry.name)
            sum += static_cast<unsigned char>(c);
        // The same rule as in the entity table with its own bucket count: "us" sums to 117 + 115 =
        // 232.
        EXPECT_EQ(sum % xml::kCodePageBucketCount, entry.bucket) << entry.name;
        // 45 is the length of "extended_unix_code_packed_format_for_japanese", the longest name in
        // the list.
        EXPECT_LE(entry.name.size(), 45u);
        const auto it = expected.find(entry.name);
        // Stops before the iterator is read, as a name missing from the list gives end().
        ASSERT_NE(it, expected.end()) << entry.name;
        EXPECT_EQ(entry.number, it->second) << entry.name;
        pages.insert(entry.number);
    }
    EXPECT_EQ(pages.size(), 116u);
}

// Names that are answered by a rule of their own, and names that must be refused. An empty name
// gives 0, which callers can tell from the -1 of an unknown one.
TEST(CodePageTable, SpecialNames) {
    EXPECT_EQ(xml::CodePageFromName(u""), 0);
    // A name made of digits alone is a listed name like the others.
    EXPECT_EQ(xml::CodePageFromName(u"437"), 437);
    EXPECT_EQ(xml::CodePageFromName(u"UTF-8"), 65001);
    EXPECT_EQ(xml::CodePageFromName(u"utf-8"), 65001);
    // 65005 is not among the listed pages, so these two names are answered outside the table. They
    // match in capitals only: "utf-32" gives -1, while "UTF-8" and "utf-8" give the same page.
    EXPECT_EQ(xml::CodePageFromName(u"UTF-32"), 65005);
    EXPECT_EQ(xml::CodePageFromName(u"UTF-32BE"), 65005);
    EXPECT_EQ(xml::CodePageFromName(u"utf-32"), -1);
    EXPECT_EQ(xml::CodePageFromName(u"Windows-1252"), 1252);
    EXPECT_EQ(xml::CodePageFromName(u"no-such-name"), -1);
    // Spaces are not trimmed; the whole text has to match.
    EXPECT_EQ(xml::CodePageFromName(u"utf-8 "), -1);
    // A letter outside ASCII is not taken for its plain counterpart.
    EXPECT_EQ(xml::CodePageFromName(u"\u00FCtf-8"), -1);
    // Both lengths are far beyond the longest listed name and must give -1 like any other unknown
    // name.
    EXPECT_EQ(xml::CodePageFromName(std::u16string(100, u'a')), -1);
    EXPECT_EQ(xml::CodePageFromName(std::u16string(99, u'a')), -1);
}

} // namespace
