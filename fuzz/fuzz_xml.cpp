// XML text into the document model: load, walk every node and attribute,
// serialise, load the serialised text again (it must load and serialise to
// the same text), copy the elements into another document and into the
// same one, and parse the text straight below an element of another.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Failure.h"
#include "FuzzSupport.h"
#include "XmlDocument.h"

namespace {

// Visits every node without recursion: documents may nest deeper than the stack.
size_t Walk(const XmlNode& top) {
    size_t visited = 0;
    std::vector<XmlNode> pending{top};
    while (!pending.empty()) {
        XmlNode node = pending.back();
        pending.pop_back();
        ++visited;
        (void)node.NodeType();
        (void)node.Name();
        (void)node.Value();
        if (node.IsElement()) {
            for (const auto& [name, value] : node.Attributes()) {
                const auto again = node.Attribute(name);
                if (!again) fuzzing::Fail("attribute " + name + " listed but not found");
            }
            (void)node.AttributeValue("Name");
            (void)node.FirstChildElement("Folder");
        }
        for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
            if (!(child.Parent() == node)) fuzzing::Fail("a child does not know its parent");
            pending.push_back(child);
        }
    }
    return visited;
}

// Parsing straight below an element must append what copying the elements
// of the loaded document appends (both with the default white-space rule),
// and fail exactly when the load fails.
void CompareParsedChildren(std::string_view text) {
    auto source = XmlDocument::Create();
    const bool loaded = source->LoadXml(text);
    auto parsed = XmlDocument::Create();
    XmlNode top = parsed->CreateDocumentElement("Copy");
    const bool appended = top.AppendParsedChildElements(std::string(text));
    if (appended != loaded) fuzzing::Fail("parsing below an element judges the text otherwise");
    if (!loaded) {
        if (top.FirstChild()) fuzzing::Fail("a failed parse below an element appended nodes");
        return;
    }
    auto copied = XmlDocument::Create();
    copied->CreateDocumentElement("Copy").AppendElementCopies(source->DocumentElement());
    if (parsed->Xml() != copied->Xml())
        fuzzing::Fail("parsing below an element differs from copying the elements");
    Walk(parsed->Root());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = XmlDocument::Create();
    doc->SetPreserveWhiteSpace(size > 0 && (data[0] & 1));
    if (!doc->LoadXml(text)) {
        if (doc->DocumentElement()) fuzzing::Fail("a failed load left a document element");
        CompareParsedChildren(text);
        return 0;
    }
    CompareParsedChildren(text);
    try {
        Walk(doc->Root());
        const std::string xml = doc->Xml();
        auto again = XmlDocument::Create();
        again->SetPreserveWhiteSpace(doc->PreserveWhiteSpace());
        if (!again->LoadXml(xml))
            fuzzing::Fail("the serialised text does not load: " + again->ParseError());
        if (again->Xml() != xml) fuzzing::Fail("serialising is not stable");

        auto owned = XmlDocument::Create();
        owned->SetPreserveWhiteSpace(doc->PreserveWhiteSpace());
        if (!owned->LoadXmlOwned(std::string(text)) || owned->Xml() != xml)
            fuzzing::Fail("an owned load differs from a copied one");

        auto copy = XmlDocument::Create();
        XmlNode top = copy->CreateDocumentElement("Copy");
        top.AppendElementCopies(doc->DocumentElement());
        Walk(copy->Root());
        (void)copy->Xml();
        // Into its own document: the element itself, not a node inside the source.
        doc->DocumentElement().AppendElementCopies(again->DocumentElement());
        Walk(doc->Root());
        try {
            XmlNode first = doc->DocumentElement().FirstChild();
            if (first && first.IsElement()) first.AppendElementCopies(doc->DocumentElement());
        } catch (const Failure&) {
            // 5: a node inside the source refuses its copies.
        }
    } catch (const Failure&) {
        // Failures the model raises are answers, not faults.
    }
    return 0;
}
