#pragma once
// The XML document model the panel and its server documents use.
//
// A document parses to exactly one document element or fails and is left
// empty. Child nodes include text and comments; absent and empty attributes
// differ. A node handle keeps its document alive, as a COM node does. No DTD
// or external entity is ever resolved.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Variant.h"

namespace pugi {
struct xml_node_struct;
}

class XmlDocument;

// An attribute of an element as it lies in the document, its name and value
// measured once: valid until the document changes.
struct XmlAttributeView {
    std::string_view name;
    std::string_view value;
};

// An attribute of an element as the document keeps it: its name and value
// as terminated strings, not measured; valid until the document changes.
struct XmlAttributeText {
    const char* name;
    const char* value;
};

class XmlNode;

// A node's place in its document without a reference of the document: for
// an index that keeps many nodes of one document and holds that document
// alive once itself. XmlDocument::NodeAt turns it back into a node; valid
// while the document keeps the node (until it is loaded again).
class XmlNodePlace {
  public:
    XmlNodePlace() = default;
    bool IsNull() const { return m_node == nullptr; }
    bool operator==(const XmlNodePlace& other) const { return m_node == other.m_node; }

  private:
    friend class XmlNode;
    friend class XmlDocument;
    explicit XmlNodePlace(pugi::xml_node_struct* node) : m_node(node) {}
    pugi::xml_node_struct* m_node = nullptr;
};

// An element as XmlNode::VisitChildElementValues hands it: its place and
// the value of the one attribute asked for as the document keeps it
// (nullptr when absent); valid until the document changes.
struct XmlElementValue {
    XmlNodePlace place;
    const char* value;
};

// An element as XmlNode::VisitChildElementBatches hands it: its attributes
// as the document keeps them (count of them, in document order) and its
// handle; valid for the one call.
struct XmlElementTexts {
    const XmlAttributeText* attributes;
    size_t count;
    const XmlNode* node;
};

enum class XmlNodeType {
    None,
    Element,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    Declaration,
    Doctype,
    Document
};

// A node of a document, or the null node. Every member but IsNull, operator
// bool and operator== raises 91 on the null node.
class XmlNode {
  public:
    XmlNode() = default;

    bool IsNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const XmlNode& other) const { return m_node == other.m_node; }

    XmlNodeType NodeType() const;
    bool IsElement() const;
    // The element's tag name; "" for text and comment nodes.
    std::string Name() const;
    // The node's own text (text, comment, CDATA nodes); "" for elements.
    std::string Value() const;

    // Child nodes of every kind, in document order.
    bool HasChildNodes() const;
    size_t ChildCount() const;
    XmlNode FirstChild() const;
    XmlNode NextSibling() const;
    XmlNode Parent() const;
    std::vector<XmlNode> ChildNodes() const;
    // Element children only, in document order; with a name, those of that name.
    std::vector<XmlNode> ChildElements() const;
    std::vector<XmlNode> ChildElements(std::string_view name) const;
    // The first element child of that name, or the null node.
    XmlNode FirstChildElement(std::string_view name) const;

    // An attribute by name: empty optional when absent.
    std::optional<std::string> Attribute(std::string_view name) const;
    // The same without a copy: the value as it lies in the document, valid
    // until the document changes; for readers that walk many elements.
    std::optional<std::string_view> AttributeView(std::string_view name) const;
    // Several attributes in one pass over the element's attributes: values[i]
    // receives what AttributeView(names[i]) gives.
    void AttributeViews(const std::string_view* names, std::optional<std::string_view>* values,
                        size_t count) const;
    // Visits the child elements called element, in document order, with
    // what AttributeViews gives for names (count of them) and the element's
    // handle: for readers of long documents, which need no handle for the
    // other children. visit returns false to stop.
    void VisitChildElements(std::string_view element, const std::string_view* names, size_t count,
                            const std::function<bool(const std::optional<std::string_view>* values,
                                                     const XmlNode& child)>& visit) const;
    // Visits the child elements called element, in document order, with
    // every attribute of each (count of them, in document order; a name
    // given twice is there twice) and the element's handle: for readers of
    // long documents that pick out several attributes by name themselves.
    // visit returns false to stop.
    void VisitChildElementAttributes(
        std::string_view element,
        const std::function<bool(const XmlAttributeView* attributes, size_t count,
                                 const XmlNode& child)>& visit) const;
    // The same with each attribute as the document keeps it, unmeasured: for
    // readers that measure only the few values they keep.
    void VisitChildElementAttributeTexts(
        std::string_view element,
        const std::function<bool(const XmlAttributeText* attributes, size_t count,
                                 const XmlNode& child)>& visit) const;
    // The child elements called element from first (a child of this node;
    // the first child when null) up to end (not included; to the last child
    // when null), in document order, handed in batches of at most
    // kVisitBatch, so that a reader of a long document pays one call per
    // batch; several threads may walk parts of one document that none
    // changes. visit returns false to stop.
    static constexpr size_t kVisitBatch = 256;
    void VisitChildElementBatches(
        std::string_view element, const XmlNode& first, const XmlNode& end,
        const std::function<bool(const XmlElementTexts* elements, size_t count)>& visit) const;
    // The element children of every name from first (a child of this node;
    // the first child when null) up to end (not included; to the last child
    // when null), in document order, each with the value of attribute,
    // handed in batches of at most kVisitBatch; several threads may walk
    // parts of one document that none changes. visit returns false to stop.
    void VisitChildElementValues(
        std::string_view attribute, const XmlNode& first, const XmlNode& end,
        const std::function<bool(const XmlElementValue* elements, size_t count)>& visit) const;
    // Visits every step-th element child (the first included; step 0 counts
    // as 1), in document order, with its place and its position among the
    // element children, as the walk comes to it; visit returns false to
    // stop. How many element children the walk passed (all of them unless
    // stopped).
    size_t VisitChildElementMarks(
        size_t step, const std::function<bool(XmlNodePlace mark, size_t position)>& visit) const;
    // The node's place, for XmlDocument::NodeAt; a null place for the null node.
    XmlNodePlace Place() const { return XmlNodePlace(m_node); }
    // The element children: how many, every step-th of them (the first
    // included; step 0 counts as 1), and the last one (null when there is
    // none). For splitting a long document's children into ranges.
    struct ChildElementMarks;
    ChildElementMarks MarkChildElements(size_t step) const;
    // An attribute read as text; an absent attribute raises 94 (invalid use
    // of Null), as reading a missing attribute into a string does.
    std::string AttributeText(std::string_view name) const;
    // The attribute as an automation value: Null when absent.
    Variant AttributeValue(std::string_view name) const;
    // All attributes in document order.
    std::vector<std::pair<std::string, std::string>> Attributes() const;
    // Sets (adds or replaces) an attribute; elements only (5 otherwise).
    void SetAttribute(std::string_view name, std::string_view value);

    // Appends a new element of that name as the last child, and returns it.
    XmlNode AppendElement(std::string_view name);
    // Appends a text node as the last child.
    void AppendText(std::string_view text);
    // Appends copies of source's element children as the last children of
    // this element, each with its attributes (a repeated name keeps its first
    // place and its last value, as SetAttribute would) and, in turn, its own
    // element children; text, comments and other nodes are left out. 5 when
    // this node is no element or document, or lies inside source.
    void AppendElementCopies(const XmlNode& source);
    // Parses text as a document and appends its document element's element
    // children as the last children of this element: what
    // AppendElementCopies appends from that document once loaded, without a
    // document of its own and without a copy of each node. False, with
    // nothing appended, when the text does not load (as LoadXml judges); the
    // parsed text then still takes this document's memory until the
    // document is loaded again or destroyed. The text is gone afterwards.
    // 5 when this node is no element.
    bool AppendParsedChildElements(std::string&& text);

    // The document the node belongs to.
    std::shared_ptr<XmlDocument> OwnerDocument() const;
    // The node and its subtree as XML text.
    std::string Xml() const;

    // Where the node starts in the text it was parsed from: the byte offset of
    // an element's "<", or of a text node's first character; -1 for a node
    // made after the parse. For telling a user where in a file a node lies.
    std::ptrdiff_t SourceOffset() const;

  private:
    friend class XmlDocument;
    XmlNode(std::shared_ptr<XmlDocument> doc, pugi::xml_node_struct* node)
        : m_doc(std::move(doc)), m_node(node) {}
    void Check() const;

    std::shared_ptr<XmlDocument> m_doc;
    pugi::xml_node_struct* m_node = nullptr;
};

struct XmlNode::ChildElementMarks {
    size_t count = 0;
    std::vector<XmlNode> marks;
    XmlNode last;
};

class XmlDocument : public AutomationObject, public std::enable_shared_from_this<XmlDocument> {
  public:
    static std::shared_ptr<XmlDocument> Create();
    ~XmlDocument() override;

    // Parsing switches. Validation is never done (no DTD is read); the switch
    // is kept so callers can state their intent. White space preservation
    // keeps white-space-only text nodes; off (the default) drops them.
    void SetValidateOnParse(bool on) { m_validateOnParse = on; }
    bool ValidateOnParse() const { return m_validateOnParse; }
    void SetPreserveWhiteSpace(bool on) { m_preserveWhiteSpace = on; }
    bool PreserveWhiteSpace() const { return m_preserveWhiteSpace; }

    // Replaces the contents by the parsed text. True when the text is one
    // well-formed document with exactly one document element (a text holding
    // a NUL character never is); otherwise the document is left empty and
    // ParseError says why.
    bool LoadXml(std::string_view text);
    // As LoadXml, but takes the text over and parses it where it lies,
    // without a copy: for large server answers. The text is gone afterwards,
    // whether it loaded or not.
    bool LoadXmlOwned(std::string&& text);
    const std::string& ParseError() const { return m_parseError; }
    // The byte offset in the text where the last load failed (for a second
    // document element or stray text, where that begins); -1 when the load
    // succeeded or the failure has no place (no document element).
    std::ptrdiff_t ParseErrorOffset() const { return m_parseErrorOffset; }

    // The document element, or the null node for an empty document.
    XmlNode DocumentElement() const;
    // The document node itself (parent of the document element).
    XmlNode Root() const;
    // The node of document at place: the null node for a null place; 5
    // when the place lies in another document.
    static XmlNode NodeAt(const std::shared_ptr<XmlDocument>& document, XmlNodePlace place);
    // Creates a document element when the document has none; 5 when it has.
    XmlNode CreateDocumentElement(std::string_view name);

    // The whole document as XML text.
    std::string Xml() const;

    // A stamp of the document's content: it changes whenever the content
    // changes (a load, a new element, text or attribute value) and is unique
    // across all documents of the process, so that an index built over a
    // document can tell whether it still describes it.
    uint64_t Generation() const { return m_generation; }

  private:
    struct Data;
    void Touch();
    // Parses text (in place when owned is set: it then lies in the document's
    // own buffer).
    bool Parse(std::string_view text, bool owned);
    XmlDocument();
    friend class XmlNode;
    std::unique_ptr<Data> m_data;
    bool m_validateOnParse = true;
    bool m_preserveWhiteSpace = false;
    std::string m_parseError;
    std::ptrdiff_t m_parseErrorOffset = -1;
    uint64_t m_generation = 0;
};
