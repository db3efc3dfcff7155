#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Failure.h"
#include "XmlDocument.h"

namespace {

// A catalogue with something before and after the element the answer goes
// under, so that a merge in the wrong place shows.
std::shared_ptr<XmlDocument> Catalogue() {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->LoadXml(
        "<?xml version=\"1.0\"?><!-- top --><Templates><Template Name=\"PFD\"><Kept/></Template>"
        "<Template Name=\"Sim\"/></Templates><!-- after -->"));
    return doc;
}

XmlNode Pfd(const std::shared_ptr<XmlDocument>& doc) {
    return doc->DocumentElement().FirstChildElement("Template");
}

// The catalogue after the answer went in through a document of its own and
// a copy of its elements, and whether it loaded.
std::pair<std::string, bool> ThroughACopy(const std::string& answer) {
    auto doc = Catalogue();
    auto parsed = XmlDocument::Create();
    const bool loads = parsed->LoadXml(answer);
    if (loads) Pfd(doc).AppendElementCopies(parsed->DocumentElement());
    return {doc->Xml(), loads};
}

std::pair<std::string, bool> ParsedInPlace(const std::string& answer) {
    auto doc = Catalogue();
    const uint64_t before = doc->Generation();
    const bool loads = Pfd(doc).AppendParsedChildElements(std::string(answer));
    EXPECT_EQ(doc->Generation() != before, loads) << answer;
    return {doc->Xml(), loads};
}

TEST(XmlParsedChildElements, HoldWhatACopyOfTheLoadedDocumentHolds) {
    using namespace std::string_literals;
    const std::string cases[] = {
        "<R Ignored=\"1\"><A Name=\"a\"/></R>",
        "<R>text<!-- c --><A Name=\"a\" Path=\"\" Name=\"last\"><B X=\"1\">inner<C/></B></A>"
        "<?pi x?><D/><![CDATA[raw]]></R>",
        "<?xml version=\"1.0\"?><!DOCTYPE R><!-- c --><R><A/></R><!-- after --><?pi y?>",
        "<R A=\"1\" A=\"2\" B=\"3\" A=\"4\"><E K=\"&amp;&lt;\" K=\"x\" L=\"\"/></R>",
        "\n  <R>\n  <A>\n    <B/>\n  </A>\n</R>\n",
        "<R/>",
        "<R><A><B><C/></B></A>tail</R>",
        // The load passes over a text's last byte outside the markup (an end
        // of file mark after the document, say); so does the merge.
        "<R><A/></R>\r\n\x1a",
        "<R/>x",
        "<R/> >",
        "<R/>x>",
        "<R/>&amp;",
        // Not one document: nothing goes in.
        "",
        "   ",
        "<R/><S/>",
        "text<R/>",
        "<R/>text",
        "<R><A></R>",
        "<R><A/>",
        "<R/><",
        "<!-- only -->",
        "<R><?xml version=\"1.0\"?></R>",
        "<R><!DOCTYPE R></R>",
        "<R><A/></R>\0<S/>"s,
        "<R A=\"1\"\0/>"s,
    };
    for (const std::string& answer : cases)
        EXPECT_EQ(ParsedInPlace(answer), ThroughACopy(answer)) << answer;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XmlParsedChildElements, SampleAndGeneratedTemplatesMergeAsCopied) {
    std::vector<std::string> answers;
    for (const char* name : {"PFD", "Sim"})
        answers.push_back(FileText(
            std::string(QX_TEST_DATA "/../../examples/workspace/templates/") + name + ".xml"));
    ASSERT_FALSE(answers[0].empty());
    // Folders nested three deep and a symbol map of many entries, laid out
    // with indentation as a written file is.
    std::string generated = "<TemplateFolders Name=\"Big\">\n <SymbolLibrary>\n";
    for (int i = 0; i < 200; ++i) {
        generated += "  <Folder Name=\"F" + std::to_string(i) + "\" Path=\"F" + std::to_string(i) +
                     "\\*\">\n   <Folder Name=\"G\" Path=\"F" + std::to_string(i) +
                     "\\G\"><Folder Name=\"H\"/></Folder>\n  </Folder>\n";
    }
    generated += " </SymbolLibrary>\n <SymbolMap Target=\"PFD\">\n";
    for (int i = 0; i < 2000; ++i)
        generated += "  <Symbol Path=\"F" + std::to_string(i % 200) + "\\s" + std::to_string(i) +
                     ".sym\" Map=\"m&amp;" + std::to_string(i) + "\"/>\n";
    generated += " </SymbolMap>\n</TemplateFolders>\n";
    answers.push_back(generated);
    for (const std::string& answer : answers) {
        const auto copied = ThroughACopy(answer);
        ASSERT_TRUE(copied.second);
        EXPECT_EQ(ParsedInPlace(answer), copied);
    }
}

// A symbol map of 80,000 entries (past the size whose merge is read on
// threads first), with one thing the merge takes out or folds put in at each
// depth and place: a stretch's edge, the last entry, deep below an entry.
TEST(XmlParsedChildElements, LargeAnswersMergeAsCopied) {
    struct Case {
        const char* what;
        size_t entry;         // which entry is changed
        std::string replace;  // what it becomes; %d is its number
    };
    const std::string plain = "<Map Path=\"G\\S%d.sym\"><Symbol Path=\"Sim\\S%d.sym\"/></Map>";
    const Case cases[] = {
        {"nothing to take out", 0, plain},
        {"a comment after the last entry", 79999, plain + "<!-- c -->"},
        {"a text deep below an entry", 50000,
         "<Map Path=\"G\\S%d.sym\"><Symbol Path=\"x\"><A>text</A></Symbol></Map>"},
        {"a repeated attribute on an entry", 40000, "<Map Path=\"a%d\" Path=\"b%d\"/>"},
        {"an instruction at a stretch's edge", 2048, "<?pi x?>" + plain},
        {"a CDATA below the first entry", 0, "<Map Path=\"S%d\"><![CDATA[raw]]></Map>"},
    };
    auto entry = [](std::string text, size_t number) {
        for (size_t at; (at = text.find("%d")) != std::string::npos;)
            text.replace(at, 2, std::to_string(number));
        return text;
    };
    for (const Case& c : cases) {
        std::string answer =
            "<TemplateFolders><SymbolLibrary><Folder Name=\"a\" Path=\"a\"/></SymbolLibrary>"
            "<SymbolMap Target=\"PFD\">";
        for (size_t i = 0; i < 80000; ++i) answer += entry(i == c.entry ? c.replace : plain, i);
        answer += "</SymbolMap></TemplateFolders>";
        ASSERT_GT(answer.size(), size_t{4} << 20);
        const auto copied = ThroughACopy(answer);
        ASSERT_TRUE(copied.second) << c.what;
        EXPECT_TRUE(ParsedInPlace(answer) == copied) << c.what;
    }
    // Below the first child of the answer, and on it.
    for (const std::string& head : {std::string("<SymbolLibrary A=\"1\" A=\"2\">"),
                                    std::string("<SymbolLibrary><!-- c -->")}) {
        std::string answer = "<R>" + head;
        for (size_t i = 0; i < 80000; ++i) answer += entry(plain, i);
        answer += "</SymbolLibrary></R>";
        EXPECT_TRUE(ParsedInPlace(answer) == ThroughACopy(answer)) << head;
    }
}

TEST(XmlParsedChildElements, DeepTextsMergeOrFailWithoutExhaustingTheStack) {
    std::string open, close;
    for (int i = 0; i < 100000; ++i) open += "<f a=\"1\">", close += "</f>";
    auto doc = Catalogue();
    const std::string kept = doc->Xml();
    // Cut short, the deep partial parse is removed again.
    EXPECT_FALSE(Pfd(doc).AppendParsedChildElements("<R>" + open + "text<!-- c -->"));
    EXPECT_EQ(doc->Xml(), kept);
    ASSERT_TRUE(Pfd(doc).AppendParsedChildElements("<R>" + open + "text" + close + "</R>"));
    EXPECT_EQ(Pfd(doc).ChildCount(), 2u);
    XmlNode deepest = Pfd(doc).FirstChildElement("f");
    while (XmlNode next = deepest.FirstChildElement("f")) deepest = next;
    EXPECT_FALSE(deepest.HasChildNodes());
}

TEST(XmlParsedChildElements, OnlyElementsTakeChildren) {
    auto doc = Catalogue();
    XmlNode comment = doc->Root().FirstChild().NextSibling();
    ASSERT_EQ(comment.NodeType(), XmlNodeType::Comment);
    for (XmlNode node : {comment, doc->Root()}) {
        try {
            node.AppendParsedChildElements("<R><A/></R>");
            ADD_FAILURE() << "appended below a node that is no element";
        } catch (const Failure& f) {
            EXPECT_EQ(f.number(), FailureNumber::InvalidProcedureCall);
        }
    }
}

}  // namespace
