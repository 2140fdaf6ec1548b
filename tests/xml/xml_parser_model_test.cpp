// The document parser takes shortcuts (character data skipped without a node, the usual end tag
// compared in place, first-child links written when the parent closes). A plain model built on the
// node scanner, one node at a time with every link kept up to date, must give the same table and the
// same report for any text, well-formed or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace {

using namespace xml;

// An element whose start tag was read and whose end tag was not. The stack of these runs from the
// outermost to the innermost, and its last entry is the current element.
struct ModelOpen {
    std::int32_t tagLength;
    std::int32_t element;
    std::u16string name;
};

// Record 0 is the document and elements count from 1, as in the parser's table, so 0 can also mean
// "no element" in a link. The result stays false unless the whole scan is reached and passes.
struct Model {
    std::vector<ElementRecord> records;
    std::u16string report;
    bool wellFormed = false;
};

void AppendNumber(std::u16string& out, std::int32_t value) {
    for (char c : std::to_string(value))
        out += static_cast<char16_t>(c);
}

// Every element's children become its following siblings, innermost first; the moved elements end up
// children of the element that stays open.
void CloseUnendedModel(Model& m, std::vector<ModelOpen>& open, std::size_t keep, std::int32_t& current) {
    std::vector<ElementRecord>& r = m.records;
    // Each turn closes the innermost open element, which is both the last entry of the stack and
    // the current one. The first keep entries stay open.
    while (open.size() > keep) {
        const std::int32_t x = current;
        const std::int32_t parent = r[x].parent;
        // Without an end tag the element shrinks to its start tag, whatever it seemed to contain.
        r[x].SetTagLengths(open.back().tagLength, 0);
        r[x].length = open.back().tagLength;
        const std::int32_t first = r[x].firstChild;
        if (first != 0) {
            // A first child's prevSibling names the last child, so the end of the chain is known
            // without a walk.
            const std::int32_t lastChild = r[first].prevSibling;
            // Nothing can follow x yet, because it was open until now and so is its parent's last
            // child. Its children can therefore be hung directly behind it, and their last one
            // becomes the parent's last. In <a><b><c><d/></a>, closing c (3) links it to d (4) and
            // sets c's prevSibling to 4, since c is also b's first child.
            r[x].nextSibling = first;
            r[first].prevSibling = x;
            r[r[parent].firstChild].prevSibling = lastChild;
            r[x].firstChild = 0;
            // The children were the end of the parent's chain once moved, so walking to 0 touches
            // exactly the moved ones.
            for (std::int32_t e = first; e != 0; e = r[e].nextSibling)
                r[e].parent = parent;
        }
        current = parent;
        open.pop_back();
    }
    // Both callers come here only with at least one element to close, so the flag is not set for a
    // text whose tags all pair up.
    r[0].flags |= ILL_FORMED;
}

// Replays the scan one node at a time and keeps a complete table throughout. The first finding of
// the scan is kept, and the checks on the root at the end may replace it.
Model ParseModel(const std::u16string& text, std::uint32_t options) {
    Model m;
    std::vector<ElementRecord>& r = m.records;
    r.push_back(ElementRecord{});
    const auto length = static_cast<std::int32_t>(text.size());
    if (length == 0) {
        // Returning here skips the check on the root, which would otherwise replace this message
        // with "No root element".
        m.report = u"Empty document";
        return m;
    }
    TextCursor cursor(text, options);
    ScannedNode node;
    std::vector<ModelOpen> open;
    std::int32_t current = 0;
    std::int32_t root = 0;
    std::u16string report;
    // Only NODE_END leaves the loop. After an error the scan goes on, so later elements still get
    // their records.
    for (bool done = false; !done;) {
        switch (ScanNodeInPlace(cursor, node)) {
        case NODE_ELEMENT: {
            // The size before the record is added is the index it will have.
            const auto e = static_cast<std::int32_t>(r.size());
            if (root == 0)
                root = e;
            ElementRecord record{};
            record.start = node.start;
            record.length = node.length;
            record.parent = current;
            record.SetTagLengths(node.length, 0);
            // Links are set through indexes after this call, because growing the vector may move
            // every record.
            r.push_back(record);
            if (r[current].firstChild == 0) {
                r[current].firstChild = e;
                // An only child is also the last child, so it names itself.
                r[e].prevSibling = e;
            } else {
                // The old last child is read from the first child's prevSibling and linked to the
                // new element before that field is overwritten. This order appends without walking
                // the siblings.
                const std::int32_t first = r[current].firstChild;
                r[r[first].prevSibling].nextSibling = e;
                r[e].prevSibling = r[first].prevSibling;
                r[first].prevSibling = e;
            }
            // An empty element never goes on the stack, so it can neither become current nor be
            // closed as unended.
            if (!node.IsEmptyElement()) {
                open.push_back({node.length, e,
                                text.substr(static_cast<std::size_t>(node.nameStart),
                                            static_cast<std::size_t>(node.nameLength))});
                current = e;
            }
            break;
        }
        case NODE_END_TAG: {
            // The search runs outwards from the innermost element, so the nearest open element of
            // that name is closed. It ends at -1 if none matches, and the end tag then changes no
            // element.
            auto at = static_cast<std::int32_t>(open.size()) - 1;
            while (at >= 0 && !NameMatches(cursor, open[static_cast<std::size_t>(at)].name))
                --at;
            if (at < 0) {
                r[0].flags |= ILL_FORMED;
                if (report.empty()) {
                    report = u"No start tag for end tag '" + std::u16string(cursor.Name()) + u"' at offset ";
                    AppendNumber(report, node.start);
                }
                break;
            }
            const std::int32_t x = open[static_cast<std::size_t>(at)].element;
            // The length runs from the start tag's first character to the end tag's last. In
            // <a></b></a> the end tag starts at 7 and has 4 characters, which gives 11.
            r[x].length = node.start + node.length - r[x].start;
            r[x].SetTagLengths(open[static_cast<std::size_t>(at)].tagLength, node.length);
            // Entries above the match were never ended. The message is built first, because
            // closing them changes both the top of the stack and the current element.
            if (static_cast<std::int32_t>(open.size()) - 1 > at) {
                if (report.empty()) {
                    report = u"End tag '" + std::u16string(cursor.Name()) + u"' at offset ";
                    // This offset is one past the '<', unlike the others: in <a><b></a> the end
                    // tag starts at 6 and 7 is reported.
                    AppendNumber(report, node.start + 1);
                    report += u" does not match start tag '" + open.back().name + u"' at offset ";
                    AppendNumber(report, r[current].start);
                }
                CloseUnendedModel(m, open, static_cast<std::size_t>(at) + 1, current);
            }
            // All inner elements are gone by now, so the matched one is on top and its parent
            // becomes current.
            current = r[x].parent;
            open.pop_back();
            break;
        }
        case NODE_ERROR:
            r[0].flags |= ILL_FORMED;
            if (report.empty())
                report = node.name;
            break;
        // Everything still open at the end of the text is unended. The message names the innermost
        // one.
        case NODE_END:
            if (!open.empty()) {
                if (report.empty()) {
                    report = u"Element '" + open.back().name + u"' at offset ";
                    AppendNumber(report, r[current].start);
                    report += u" not ended";
                }
                CloseUnendedModel(m, open, 0, current);
            }
            done = true;
            break;
        default:
            break;
        }
    }
    r[0].length = length;
    // The document's own findings replace what the scan reported.
    if (root == 0)
        report = u"No root element";
    else if (r[root].nextSibling != 0)
        report = u"Root element has sibling";
    // Closing an unended root turns its children into its siblings, so <a><b> reports a sibling
    // while <a>x, which has no child, keeps the message that a was not ended.
    m.report = report;
    // The siblings must be checked here as well, because <a/><b/> sets no flag.
    m.wellFormed =
        (r[0].flags & ILL_FORMED) == 0 && r[0].firstChild != 0 && r[r[0].firstChild].nextSibling == 0;
    return m;
}

// Gives one character for each UTF-16 unit, so offsets in a report can be counted in the trace.
std::string Describe(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

// A failed assertion returns from this function only, so a caller that loops must ask for the
// failure itself. The document is reused between texts, which would also reveal anything left over
// from an earlier parse.
void ExpectSameAsModel(XmlDocument& document, const std::u16string& text, std::uint32_t options) {
    document.DocumentText = text;
    document.EncodingFlags = options;
    document.Report.clear();
    const bool wellFormed = document.ParseDocument();
    const Model model = ParseModel(text, options);
    SCOPED_TRACE(Describe(text));
    ASSERT_EQ(wellFormed, model.wellFormed);
    ASSERT_EQ(document.Report, model.report);
    // ElementCount leaves out the document's own record, which the model's vector includes.
    ASSERT_EQ(document.ElementCount() + 1, static_cast<std::int32_t>(model.records.size()));
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(model.records.size()); ++i) {
        const ElementRecord& got = document.Record(i);
        const ElementRecord& want = model.records[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        ASSERT_EQ(got.start, want.start);
        ASSERT_EQ(got.length, want.length);
        ASSERT_EQ(got.tagLengths, want.tagLengths);
        ASSERT_EQ(got.flags, want.flags);
        ASSERT_EQ(got.parent, want.parent);
        ASSERT_EQ(got.firstChild, want.firstChild);
        ASSERT_EQ(got.nextSibling, want.nextSibling);
        ASSERT_EQ(got.prevSibling, want.prevSibling);
    }
}

// Each text runs with both settings because the name comparison may change the table: with case
// ignored </a> ends <A>, otherwise it is a stray end tag.
TEST(XmlParserModel, HandPickedTextsGiveTheModelsTable) {
    const std::u16string texts[] = {
        u"<r><a>x</a><b/><c><d/></c></r>",
        u"<r><a><b></r>",              // two unended inside a closed one
        u"<r><a><b><c/></b>t</r><s/>", // unended with children, then a sibling of the root
        u"<r></a></r>",                // an end tag without a start tag
        u"<r><ab></a></ab></r>",       // an end tag that is a prefix of the open name
        u"<r><a></ab></a></r>",        // an end tag longer than the open name
        u"<r><a></a ></r  ></r>",      // white space before '>'
        u"<r><a></a",                  // an end tag cut short
        u"<r><A></a></r>",             // case differs
        u"<r><a b='>'>x</a></r>",      // '>' inside a value
        u"<r>a>b<c/>&amp;</r>",        // '>' in character data
        u"<r>te\0xt<a/></r>",          // NUL in character data ends the scan
        u"<?xml version='1.0'?><!--c--><r><![CDATA[</r>]]></r><!DOCTYPE x>",
        u"  \n<r/>  <s/>",
        u"<r><a></\0a></r>",
        u"</r>",
        u"<r",
        u"text only",
    };
    XmlDocument document;
    for (const std::u16string& text : texts) {
        ExpectSameAsModel(document, text, 0);
        ExpectSameAsModel(document, text, NAME_IGNORE_CASE);
    }
}

// Random texts built from the pieces that change how a tag or a run of text is read.
TEST(XmlParserModel, RandomTextsGiveTheModelsTable) {
    static const std::u16string kPieces[] = {
        u"<a>",
        u"<ab>",
        u"</a>",
        u"</ab>",
        u"<a/>",
        u"<A>",
        u"</A>",
        u"<b x='1'>",
        u"<b x=\"2\"/>",
        u"</b>",
        u"</b >",
        u"<a",
        u"</",
        u"<",
        u">",
        u"/",
        u"=",
        u"'",
        u"\"",
        u" ",
        u"\n",
        u"text",
        u"&amp;",
        u"<!--c-->",
        u"<?p x?>",
        u"<![CDATA[y]]>",
        u"<!DOCTYPE d>",
        u"\u00e9\u4e2d",
        u"<\u00e9/>",
        u"</a\t>",
        u"<c a=b>",
        u"<d e = 'f'>",
        u"</d>",
        u"<a x='1'/>",
        u"<a/ >",
        u"<a x=/>",
        u"<a x==\"y\">",
        u"<ab\n/>",
        u"</ab\t\n>",
        std::u16string(1, u'\0'),
    };
    // A fixed seed and plain remainders, instead of a library distribution, give the same texts on
    // every platform, so a failure can be repeated.
    std::mt19937 random(20261217);
    XmlDocument document;
    for (int round = 0; round < 40000; ++round) {
        std::u16string text;
        const int pieces = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < pieces; ++i)
            text += kPieces[random() % std::size(kPieces)];
        const std::uint32_t options = (random() & 1) != 0 ? NAME_IGNORE_CASE : 0;
        ExpectSameAsModel(document, text, options);
        // Stops at the first text that differs, as thousands of further reports would bury it.
        if (HasFatalFailure())
            return;
    }
}

} // namespace
