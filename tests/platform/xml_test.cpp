/*
 * Checks how XML text becomes a document and how nodes are then read, built, copied and visited. A
 * load reports bad text by returning false and leaving an error message and, where there is one,
 * an offset, while misuse of a node throws a Failure whose number the tests compare. Most work
 * goes through XmlNode handles obtained from the document element, and the visit functions pass
 * attributes to a callback whose return value decides whether the walk goes on. No test shares a
 * document with another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Failure.h"
#include "XmlDocument.h"

namespace {

TEST(XmlDocument, ParsesToOneDocumentElementOrStaysEmpty) {
    using namespace std::string_literals;
    // The rows with an embedded NUL need std::string and the s suffix: a plain char pointer would
    // end at the NUL, and "<a/>\0<b/>" would reach the loader as the valid "<a/>".
    struct Case {
        std::string text;
        bool loads;
    } cases[] = {
        {"<a/>", true},
        {"<?xml version=\"1.0\"?><!-- c --><a><b/></a>", true},
        {"", false},
        {"<a/><b/>", false},
        {"<a>", false},
        {"text<a/>", false},
        {"<!-- only a comment -->", false},
        // The parser would stop at a NUL and drop what follows it.
        {"<a/>\0<b/>"s, false},
        {"<a x=\"1\0\"/>"s, false},
        {"<Ta /> \0<?xml version=\"1.0\"?>\n<"s, false},
    };
    for (const auto& c : cases) {
        auto doc = XmlDocument::Create();
        EXPECT_EQ(doc->LoadXml(c.text), c.loads) << c.text;
        // The same text goes through the owning load as well, as both entry points must accept and
        // refuse alike. It gets a temporary string because it takes over its argument.
        EXPECT_EQ(XmlDocument::Create()->LoadXmlOwned(std::string(c.text)), c.loads) << c.text;
        EXPECT_EQ(!doc->DocumentElement().IsNull(), c.loads) << c.text;
        if (!c.loads) {
            EXPECT_FALSE(doc->ParseError().empty());
        }
    }
}

TEST(XmlDocument, NodesAndParseFailuresTellWhereTheyLieInTheText) {
    auto doc = XmlDocument::Create();
    const std::string text = "<?xml version=\"1.0\"?>\n<a>\n  <b x=\"1\"/>text</a>";
    ASSERT_TRUE(doc->LoadXml(text));
    XmlNode b = doc->DocumentElement().FirstChildElement("b");
    // An element's offset is that of its opening bracket, counted from the start of the whole text
    // with the declaration included: 21 bytes of declaration, a newline, "<a>", a newline and two
    // spaces put "<b" at 28.
    EXPECT_EQ(b.SourceOffset(), static_cast<std::ptrdiff_t>(text.find("<b")));
    EXPECT_EQ(b.NextSibling().SourceOffset(), static_cast<std::ptrdiff_t>(text.find("text")));
    // A node made by a call has no place in the parsed text, so it answers -1 even though its
    // parent came from there.
    EXPECT_EQ(doc->DocumentElement().AppendElement("new").SourceOffset(), -1);
    EXPECT_EQ(doc->ParseErrorOffset(), -1);

    // The offset of a mismatched end tag points at its name, not its bracket: in "<a><b></a>" the
    // tag begins at 6 and the name is at 8.
    struct Case {
        const char* text;
        std::ptrdiff_t offset;
    } cases[] = {
        {"<a><b></a>", 8},  // the mismatched end tag
        {"<a/>\n<b/>", 5},  // the second document element
        {"<a/>stray", 4},   // text outside the document element
        {"", -1},           // no document element has no place
    };
    // One document serves all rows, so each failure has to replace the offset of the one before.
    // The last row shows this, going back to -1 after a 4.
    for (const auto& c : cases) {
        EXPECT_FALSE(doc->LoadXml(c.text));
        EXPECT_EQ(doc->ParseErrorOffset(), c.offset) << c.text;
    }
}

TEST(XmlDocument, FailedLoadEmptiesAnEarlierDocument) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->LoadXml("<a/>"));
    // The failed load must not leave the old <a/> readable, or a caller that ignored the result
    // would work on stale content.
    EXPECT_FALSE(doc->LoadXml("<broken"));
    EXPECT_TRUE(doc->DocumentElement().IsNull());
}

TEST(XmlDocument, AbsentAndEmptyAttributesDiffer) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->LoadXml("<a Path=\"\" Name=\"x\"/>"));
    XmlNode a = doc->DocumentElement();
    // There are three ways to read an attribute, and they treat absence differently: Attribute
    // gives nullopt, AttributeValue a null value, and AttributeText throws. A present but empty
    // attribute counts as a value in the optional.
    EXPECT_EQ(a.Attribute("Path"), std::optional<std::string>(""));
    EXPECT_EQ(a.Attribute("State"), std::nullopt);
    EXPECT_TRUE(a.AttributeValue("State").IsNull());
    try {
        a.AttributeText("State");
        FAIL() << "an absent attribute read as text must raise";
    } catch (const Failure& f) {
        EXPECT_EQ(f.number(), FailureNumber::InvalidUseOfNull);
    }
}

TEST(XmlDocument, WhiteSpaceSwitchKeepsOrDropsBlankText) {
    const char* text = "<a>\n  <b/>\n  <!-- c -->x</a>";
    auto dropped = XmlDocument::Create();
    ASSERT_TRUE(dropped->LoadXml(text));
    EXPECT_EQ(dropped->DocumentElement().ChildCount(), 3u);  // b, comment, x

    auto kept = XmlDocument::Create();
    kept->SetPreserveWhiteSpace(true);
    ASSERT_TRUE(kept->LoadXml(text));
    // The five children are blank text, b, blank text, the comment and "x". Dropping the two blank
    // texts gives the three counted above.
    EXPECT_EQ(kept->DocumentElement().ChildCount(), 5u);
    EXPECT_EQ(kept->DocumentElement().ChildElements().size(), 1u);

    // A tag left open at the very end is refused with blank text kept too,
    // whether the text is copied or handed over.
    for (const char* broken : {"<R/> <", "\t<R/>\t<", "<R/>\n<"}) {
        EXPECT_FALSE(kept->LoadXml(broken)) << broken;
        EXPECT_FALSE(kept->LoadXmlOwned(broken)) << broken;
        EXPECT_FALSE(dropped->LoadXml(broken)) << broken;
    }
}

TEST(XmlDocument, NodeKeepsItsDocumentAlive) {
    XmlNode b;
    {
        auto doc = XmlDocument::Create();
        ASSERT_TRUE(doc->LoadXml("<a><b Name=\"kept\"/></a>"));
        // The handle is assigned to the outer variable while the only named pointer to the
        // document ends with this block. From then on the node alone has to keep the tree alive,
        // and OwnerDocument must still reach it.
        b = doc->DocumentElement().FirstChildElement("b");
    }
    EXPECT_EQ(b.AttributeText("Name"), "kept");
    EXPECT_EQ(b.OwnerDocument()->DocumentElement().Name(), "a");
}

TEST(XmlDocument, CallsOnTheNullNodeRaise91) {
    XmlNode none;
    try {
        none.ChildNodes();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.number(), FailureNumber::ObjectNotSet);
    }
}

TEST(XmlDocument, ExternalEntitiesAreNeverResolved) {
    auto doc = XmlDocument::Create();
    const char* text = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>";
    // Either outcome of the load is accepted. Only if the text loads is there something to check:
    // the serialised element must not hold "root:", which would come from the content of the named
    // file.
    if (doc->LoadXml(text)) {
        EXPECT_EQ(doc->DocumentElement().Xml().find("root:"), std::string::npos);
    }
}

TEST(XmlDocument, DeepNestingParsesAndFreesWithoutOverflow) {
    std::string text;
    // Deep enough that a parser or destructor recursing once per level would risk running out of
    // stack. That would crash the test program rather than fail an expectation; the freeing is
    // tested when doc goes out of scope at the end.
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) text += "<f>";
    for (int i = 0; i < depth; ++i) text += "</f>";
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->LoadXml(text));
}

TEST(XmlDocument, BuildsElementsInDocumentOrder) {
    auto doc = XmlDocument::Create();
    XmlNode root = doc->CreateDocumentElement("Templates");
    XmlNode t = root.AppendElement("Template");
    t.SetAttribute("Name", "PFD");
    t.SetAttribute("BasedOn", "PFD");
    // AppendElement returns the new element, so the attribute lands on the second Template and not
    // on root.
    root.AppendElement("Template").SetAttribute("Name", "Sim");
    EXPECT_EQ(
        doc->Xml(),
        "<Templates><Template Name=\"PFD\" BasedOn=\"PFD\"/><Template Name=\"Sim\"/></Templates>");
    EXPECT_EQ(root.ChildElements("Template").size(), 2u);
}

TEST(XmlDocument, AppendElementCopiesTakesElementsAndAttributesOnly) {
    auto source = XmlDocument::Create();
    ASSERT_TRUE(source->LoadXml(
        "<R>text<!-- c --><A Name=\"a\" Path=\"\" Name=\"last\"><B X=\"1\">inner<C/></B></A>"
        "<?pi x?><D/></R>"));
    auto target = XmlDocument::Create();
    XmlNode into = target->CreateDocumentElement("T");
    into.SetAttribute("Keep", "yes");
    const uint64_t before = target->Generation();
    // The children of R are copied, not R itself. Text, comments and instructions are left out at
    // every depth, and a repeated attribute folds into one that keeps the first place and the last
    // value: Name="a" Path="" Name="last" becomes Name="last" Path="".
    into.AppendElementCopies(source->DocumentElement());
    EXPECT_NE(target->Generation(), before);
    EXPECT_EQ(target->Xml(),
              "<T Keep=\"yes\"><A Name=\"last\" Path=\"\"><B X=\"1\"><C/></B></A><D/></T>");
    // The source is left as it was; a deep source copies without overflow.
    EXPECT_EQ(source->DocumentElement().ChildCount(), 5u);
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<f>";
    for (int i = 0; i < 100000; ++i) deep += "</f>";
    ASSERT_TRUE(source->LoadXml("<R>" + deep + "</R>"));
    target->DocumentElement().AppendElementCopies(source->DocumentElement());
    // A and D from the first copy, plus the outermost f of the deep one.
    EXPECT_EQ(target->DocumentElement().ChildCount(), 3u);
    // Copying a subtree into itself is refused.
    XmlNode a = target->DocumentElement().FirstChildElement("A");
    // Both the element itself and a descendant are tried as the destination, since in either case
    // the source subtree would contain the place being written to.
    for (XmlNode inside : {a, a.FirstChildElement("B")}) {
        try {
            inside.AppendElementCopies(a);
            ADD_FAILURE() << "copied into itself";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), FailureNumber::InvalidProcedureCall);
        }
    }
}

TEST(XmlDocument, OwnedTextLoadsAsCopiedTextDoes) {
    const std::string text =
        "<?xml version=\"1.0\"?><R A=\"&amp;x\">\n  <S N=\"1\">t&lt;</S>\n</R>";
    for (bool preserve : {false, true}) {
        auto copied = XmlDocument::Create();
        auto owned = XmlDocument::Create();
        copied->SetPreserveWhiteSpace(preserve);
        owned->SetPreserveWhiteSpace(preserve);
        ASSERT_TRUE(copied->LoadXml(text));
        // The load takes the string over, so a separate copy is handed in and text stays intact
        // for the second round.
        std::string handed = text;
        ASSERT_TRUE(owned->LoadXmlOwned(std::move(handed)));
        EXPECT_EQ(owned->Xml(), copied->Xml());
        // Changed and reloaded like any other document.
        owned->DocumentElement().SetAttribute("A", "changed");
        owned->DocumentElement().AppendElement("New");
        EXPECT_NE(owned->Xml(), copied->Xml());
        // An element that was not touched must still read correctly after its parent gained an
        // attribute change and a new child.
        EXPECT_EQ(owned->DocumentElement().FirstChildElement("S").AttributeText("N"), "1");
        // From here the same document goes through a failed owned load, a second failed one and
        // then a copying load, so nothing kept from the earlier handed-over text may get in the
        // way.
        EXPECT_FALSE(owned->LoadXmlOwned("<R><broken></R>"));
        EXPECT_TRUE(owned->DocumentElement().IsNull());
        EXPECT_FALSE(owned->ParseError().empty());
        EXPECT_FALSE(owned->LoadXmlOwned("<a/><b/>"));
        ASSERT_TRUE(owned->LoadXml("<Copied/>"));
        EXPECT_EQ(owned->DocumentElement().Name(), "Copied");
    }
}

TEST(XmlDocument, FirstChildElementMatchesTheWholeName) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(
        doc->LoadXml("<T>x<Symbol A=\"1\"/><SymbolLibraryX A=\"2\"/><SymbolLibrary A=\"3\"/></T>"));
    XmlNode root = doc->DocumentElement();
    // The names are prefixes of one another, so a comparison over too short a length would pick a
    // wrong element: SymbolLibraryX comes first and would give "2" instead of "3".
    EXPECT_EQ(root.FirstChildElement("SymbolLibrary").AttributeText("A"), "3");
    EXPECT_EQ(root.FirstChildElement("Symbol").AttributeText("A"), "1");
    EXPECT_TRUE(root.FirstChildElement("Symbo").IsNull());
    // An empty name matches nothing; it does not stand for any element.
    EXPECT_TRUE(root.FirstChildElement("").IsNull());
    // The view is 8 bytes long with a NUL after "Symbol". A comparison that stopped at the NUL
    // would wrongly find the first element.
    EXPECT_TRUE(root.FirstChildElement(std::string_view("Symbol\0x", 8)).IsNull());
}

TEST(XmlDocument, VisitChildElementAttributesHandsOutEveryAttributeMeasured) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(
        doc->LoadXml("<T><Symbol Path=\"a&amp;b\" Name=\"\" Path=\"x\"/>text"
                     "<SymbolX A=\"1\"/><Symbol/><Other A=\"2\"/><Symbol B=\"3\"/></T>"));
    std::vector<std::vector<std::pair<std::string, std::string>>> seen;
    std::vector<std::string> children;
    doc->DocumentElement().VisitChildElementAttributes(
        "Symbol", [&](const XmlAttributeView* attributes, size_t count, const XmlNode& child) {
            seen.emplace_back();
            for (size_t i = 0; i < count; ++i)
                seen.back().emplace_back(attributes[i].name, attributes[i].value);
            children.push_back(child.Name());
            // True after the first element and false after the second, so the third Symbol, with
            // B="3", is never handed out.
            return seen.size() < 2;
        });
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    ASSERT_EQ(seen.size(), 2u);  // visit stopped after the second
    // Unlike the element copy, the visit does not fold repeated attributes: both Path entries
    // arrive, in text order and with entities already decoded.
    EXPECT_EQ(seen[0], (Pairs{{"Path", "a&b"}, {"Name", ""}, {"Path", "x"}}));
    // An element without attributes still gets its call, with a count of zero.
    EXPECT_EQ(seen[1], Pairs{});
    EXPECT_EQ(children, (std::vector<std::string>{"Symbol", "Symbol"}));
}

TEST(XmlDocument, VisitChildElementAttributeTextsHandsOutWhatTheMeasuredVisitDoes) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->LoadXml(
        "<T><Symbol Path=\"a&amp;b\" Name=\"\" Path=\"x\"/>text<SymbolX A=\"1\"/><Symbol/>"
        "<Other A=\"2\"/><Symbol B=\"&#xE9;t&#xE9;\" C=\"3\"/><Symbol D=\"4\"/></T>"));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    auto visit = [&](bool texts, size_t stopAfter) {
        std::vector<Pairs> seen;
        // The parameter is auto* because the two visits hand out different attribute types; one
        // recorder for both keeps their results comparable.
        auto record = [&](auto* attributes, size_t count) {
            seen.emplace_back();
            for (size_t i = 0; i < count; ++i)
                seen.back().emplace_back(attributes[i].name, attributes[i].value);
            return seen.size() < stopAfter;
        };
        if (texts)
            doc->DocumentElement().VisitChildElementAttributeTexts(
                "Symbol", [&](const XmlAttributeText* a, size_t n, const XmlNode& child) {
                    EXPECT_EQ(child.Name(), "Symbol");
                    return record(a, n);
                });
        else
            doc->DocumentElement().VisitChildElementAttributes(
                "Symbol",
                [&](const XmlAttributeView* a, size_t n, const XmlNode&) { return record(a, n); });
        return seen;
    };
    const std::vector<Pairs> all{{{"Path", "a&b"}, {"Name", ""}, {"Path", "x"}},
                                 {},
                                 {{"B", "\xC3\xA9t\xC3\xA9"}, {"C", "3"}},
                                 {{"D", "4"}}};
    // The limit of 99 lies above the four Symbol elements, so neither visit is cut short. With 3,
    // the callback returns false on the third and D="4" is left out.
    EXPECT_EQ(visit(true, 99), all);
    EXPECT_EQ(visit(false, 99), all);
    EXPECT_EQ(visit(true, 3), std::vector<Pairs>(all.begin(), all.begin() + 3));  // stopped
}

// Ranges between marked children, walked in batches, together hand out every
// element the whole walk does, each once and in order, with its handle.
TEST(XmlDocument, MarkedRangesWalkedInBatchesHandOutEveryElementOnce) {
    // More than two full batches of children. The remainder also decides the last element: it is a
    // Symbol, as the check on marks.last needs, only while (count - 1) % 9 is not 4, that is while
    // kVisitBatch % 9 is not 2.
    const size_t count = XmlNode::kVisitBatch * 2 + 37;
    std::string text = "<T>";
    // Elements 4, 13, 22 and so on are Other without N, and every fifth element is followed by
    // blank text, which is kept. Marks and ranges must cope with both between the Symbols.
    for (size_t i = 0; i < count; ++i)
        text += (i % 9 == 4 ? "<Other/>" : "<Symbol N=\"" + std::to_string(i) + "\"/>") +
                std::string(i % 5 == 0 ? "\n  " : "");
    text += "</T>";
    auto doc = XmlDocument::Create();
    doc->SetPreserveWhiteSpace(true);
    ASSERT_TRUE(doc->LoadXml(text));
    const XmlNode root = doc->DocumentElement();
    std::vector<std::string> whole;
    root.VisitChildElementAttributeTexts("Symbol",
                                         [&](const XmlAttributeText* a, size_t, const XmlNode&) {
                                             whole.emplace_back(a[0].value);
                                             return true;
                                         });
    // Step 0 is expected to act as 1, and count + 1 yields a single mark. The number of marks is
    // the count divided by the step, rounded up: ten elements at step 7 would give (10 + 6) / 7 =
    // 2.
    for (const size_t step : {size_t{0}, size_t{1}, size_t{7}, size_t{300}, count + 1}) {
        SCOPED_TRACE(step);
        const XmlNode::ChildElementMarks marks = root.MarkChildElements(step);
        // Elements of every name are counted, so a mark can fall on an Other; with step 1 each of
        // them is marked. Such an element must still work as a range bound for a visit that asks
        // for Symbol.
        EXPECT_EQ(marks.count, count);
        EXPECT_EQ(marks.marks.size(),
                  (count + std::max<size_t>(step, 1) - 1) / std::max<size_t>(step, 1));
        EXPECT_EQ(marks.last.Name(), "Symbol");
        EXPECT_EQ(marks.last.AttributeText("N"), std::to_string(count - 1));
        std::vector<std::string> ranges;
        for (size_t m = 0; m < marks.marks.size(); ++m) {
            // The end is exclusive: the next mark opens the next range, and including it here
            // would hand out a marked Symbol twice. A null node for the last range means up to the
            // last child.
            const XmlNode end = m + 1 < marks.marks.size() ? marks.marks[m + 1] : XmlNode();
            root.VisitChildElementBatches(
                "Symbol", marks.marks[m], end, [&](const XmlElementTexts* elements, size_t n) {
                    EXPECT_LE(n, XmlNode::kVisitBatch);
                    for (size_t e = 0; e < n; ++e) {
                        // The node handle and the attribute texts of an entry must belong to the
                        // same element, so N is read through both.
                        EXPECT_EQ(elements[e].node->AttributeText("N"),
                                  elements[e].attributes[0].value);
                        ranges.emplace_back(elements[e].attributes[0].value);
                    }
                    return true;
                });
        }
        EXPECT_EQ(ranges, whole);
    }
    // From the first child to the last when no bounds are given; a false stops.
    size_t batches = 0;
    root.VisitChildElementBatches("Symbol", XmlNode(), XmlNode(),
                                  [&](const XmlElementTexts*, size_t) { return ++batches < 2; });
    EXPECT_EQ(batches, 2u);
}

}  // namespace
