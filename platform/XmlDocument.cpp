#include "XmlDocument.h"

#include <atomic>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "Failure.h"

struct XmlDocument::Data {
    // The text of a document loaded in place: its names and values point
    // into it. Declared before doc, so that it outlives it.
    std::string buffer;
    pugi::xml_document doc;
};

namespace {
pugi::xml_node Wrap(pugi::xml_node_struct* node) { return pugi::xml_node(node); }

// The text of a document or a node, written into a string. A string that
// cannot grow throws std::bad_alloc through the save (a string stream would
// only mark itself failed and leave the text cut short, told as whole).
class TextWriter final : public pugi::xml_writer {
  public:
    explicit TextWriter(std::string& text) : m_text(text) {}
    void write(const void* data, size_t size) override {
        m_text.append(static_cast<const char*>(data), size);
    }

  private:
    std::string& m_text;
};
}  // namespace

XmlDocument::XmlDocument() : m_data(std::make_unique<Data>()) { Touch(); }

void XmlDocument::Touch() {
    static std::atomic<uint64_t> counter{0};
    m_generation = ++counter;
}
XmlDocument::~XmlDocument() = default;

std::shared_ptr<XmlDocument> XmlDocument::Create() {
    return std::shared_ptr<XmlDocument>(new XmlDocument());
}

// A copy parsed in place, as handed-over text is: the parser's copying load
// takes a "<" left open at the very end for text when blank text is kept,
// and one road for both keeps the two loads alike.
bool XmlDocument::LoadXml(std::string_view text) { return LoadXmlOwned(std::string(text)); }

bool XmlDocument::LoadXmlOwned(std::string&& text) {
    Touch();
    m_data->doc.reset();
    m_data->buffer = std::move(text);
    text.clear();
    return Parse(m_data->buffer, true);
}

bool XmlDocument::Parse(std::string_view text, bool owned) {
    Touch();
    m_data->doc.reset();
    if (!owned) std::string().swap(m_data->buffer);
    m_parseError.clear();
    m_parseErrorOffset = -1;
    // XML has no NUL character, and the parser takes one for the end of the
    // text: whatever follows it would be dropped unseen (or, parsed in place,
    // read on), so a text holding one is refused whole.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        m_parseError = "A NUL character at offset " + std::to_string(nul) + " (XML has none)";
        m_parseErrorOffset = static_cast<decltype(m_parseErrorOffset)>(nul);
        std::string().swap(m_data->buffer);
        return false;
    }
    // No DTD is read and no entity beyond the five predefined ones is
    // expanded: pugixml never resolves external entities.
    unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                       pugi::parse_pi | pugi::parse_doctype | pugi::parse_fragment;
    // Parsed as a fragment so that stray top-level text is seen and refused below.
    if (m_preserveWhiteSpace) options |= pugi::parse_ws_pcdata;
    pugi::xml_parse_result result =
        owned ? m_data->doc.load_buffer_inplace(m_data->buffer.data(), m_data->buffer.size(),
                                                options, pugi::encoding_utf8)
              : m_data->doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result) {
        m_parseError =
            std::string(result.description()) + " at offset " + std::to_string(result.offset);
        m_parseErrorOffset = result.offset;
        m_data->doc.reset();
        std::string().swap(m_data->buffer);
        return false;
    }
    size_t elements = 0;
    bool textOutside = false;
    ptrdiff_t extraOffset = -1, textOffset = -1;
    for (pugi::xml_node child : m_data->doc.children()) {
        if (child.type() == pugi::node_element && ++elements == 2)
            extraOffset = child.offset_debug() - 1;
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            // White space between top-level nodes is kept only when preserving.
            std::string_view v = child.value();
            if (v.find_first_not_of(" \t\r\n") != std::string_view::npos && !textOutside) {
                textOutside = true;
                textOffset = child.offset_debug();
            }
        }
    }
    if (elements != 1 || textOutside) {
        m_parseError = elements == 0 ? "no document element" : "more than one document element";
        if (textOutside) m_parseError = "text outside the document element";
        m_parseErrorOffset = textOutside ? textOffset : extraOffset < 0 ? -1 : extraOffset;
        m_data->doc.reset();
        std::string().swap(m_data->buffer);
        return false;
    }
    if (m_preserveWhiteSpace) {
        // Top-level white space is not part of the document's content.
        for (pugi::xml_node child = m_data->doc.first_child(); child;) {
            pugi::xml_node next = child.next_sibling();
            if (child.type() == pugi::node_pcdata) m_data->doc.remove_child(child);
            child = next;
        }
    }
    return true;
}

XmlNode XmlDocument::DocumentElement() const {
    auto self = std::const_pointer_cast<XmlDocument>(shared_from_this());
    return XmlNode(self, m_data->doc.document_element().internal_object());
}

XmlNode XmlDocument::Root() const {
    auto self = std::const_pointer_cast<XmlDocument>(shared_from_this());
    return XmlNode(self, m_data->doc.internal_object());
}

XmlNode XmlDocument::NodeAt(const std::shared_ptr<XmlDocument>& document, XmlNodePlace place) {
    if (!place.m_node) return XmlNode();
    if (!document || Wrap(place.m_node).root() != document->m_data->doc)
        RaiseRuntime(FailureNumber::InvalidProcedureCall);
    return XmlNode(document, place.m_node);
}

XmlNode XmlDocument::CreateDocumentElement(std::string_view name) {
    if (m_data->doc.document_element()) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    Touch();
    pugi::xml_node node = m_data->doc.append_child(std::string(name).c_str());
    return XmlNode(shared_from_this(), node.internal_object());
}

std::string XmlDocument::Xml() const {
    std::string text;
    TextWriter out(text);
    m_data->doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return text;
}

// ---- XmlNode -------------------------------------------------------------

void XmlNode::Check() const {
    if (!m_node) RaiseRuntime(FailureNumber::ObjectNotSet);
}

XmlNodeType XmlNode::NodeType() const {
    Check();
    switch (Wrap(m_node).type()) {
        case pugi::node_element:
            return XmlNodeType::Element;
        case pugi::node_pcdata:
            return XmlNodeType::Text;
        case pugi::node_cdata:
            return XmlNodeType::CData;
        case pugi::node_comment:
            return XmlNodeType::Comment;
        case pugi::node_pi:
            return XmlNodeType::ProcessingInstruction;
        case pugi::node_declaration:
            return XmlNodeType::Declaration;
        case pugi::node_doctype:
            return XmlNodeType::Doctype;
        case pugi::node_document:
            return XmlNodeType::Document;
        default:
            return XmlNodeType::None;
    }
}

bool XmlNode::IsElement() const { return NodeType() == XmlNodeType::Element; }

std::string XmlNode::Name() const {
    Check();
    return Wrap(m_node).type() == pugi::node_element ? Wrap(m_node).name() : "";
}

std::string XmlNode::Value() const {
    Check();
    return Wrap(m_node).value();
}

bool XmlNode::HasChildNodes() const {
    Check();
    return static_cast<bool>(Wrap(m_node).first_child());
}

size_t XmlNode::ChildCount() const {
    Check();
    size_t n = 0;
    for (pugi::xml_node c = Wrap(m_node).first_child(); c; c = c.next_sibling()) ++n;
    return n;
}

XmlNode XmlNode::FirstChild() const {
    Check();
    return XmlNode(m_doc, Wrap(m_node).first_child().internal_object());
}

XmlNode XmlNode::NextSibling() const {
    Check();
    return XmlNode(m_doc, Wrap(m_node).next_sibling().internal_object());
}

XmlNode XmlNode::Parent() const {
    Check();
    return XmlNode(m_doc, Wrap(m_node).parent().internal_object());
}

std::vector<XmlNode> XmlNode::ChildNodes() const {
    Check();
    std::vector<XmlNode> out;
    for (pugi::xml_node c = Wrap(m_node).first_child(); c; c = c.next_sibling())
        out.push_back(XmlNode(m_doc, c.internal_object()));
    return out;
}

std::vector<XmlNode> XmlNode::ChildElements() const {
    Check();
    std::vector<XmlNode> out;
    for (pugi::xml_node c = Wrap(m_node).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) out.push_back(XmlNode(m_doc, c.internal_object()));
    return out;
}

std::vector<XmlNode> XmlNode::ChildElements(std::string_view name) const {
    Check();
    std::vector<XmlNode> out;
    for (pugi::xml_node c = Wrap(m_node).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && name == c.name())
            out.push_back(XmlNode(m_doc, c.internal_object()));
    return out;
}

XmlNode XmlNode::FirstChildElement(std::string_view name) const {
    Check();
    // Names compare without measuring the child's whole name first. No
    // element name holds a NUL.
    if (name.find('\0') != std::string_view::npos) return {};
    auto named = [&](const char* text) {
        return std::strncmp(text, name.data(), name.size()) == 0 && text[name.size()] == '\0';
    };
    for (pugi::xml_node c = Wrap(m_node).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && named(c.name()))
            return XmlNode(m_doc, c.internal_object());
    return {};
}

std::optional<std::string> XmlNode::Attribute(std::string_view name) const {
    Check();
    for (pugi::xml_attribute a = Wrap(m_node).first_attribute(); a; a = a.next_attribute())
        if (name == a.name()) return std::string(a.value());
    return std::nullopt;
}

std::optional<std::string_view> XmlNode::AttributeView(std::string_view name) const {
    Check();
    for (pugi::xml_attribute a = Wrap(m_node).first_attribute(); a; a = a.next_attribute()) {
        const char* own = a.name();
        if (!name.empty() && own[0] == name[0] &&
            std::strncmp(own, name.data(), name.size()) == 0 && own[name.size()] == '\0')
            return std::string_view(a.value());
    }
    return std::nullopt;
}

void XmlNode::AttributeViews(const std::string_view* names, std::optional<std::string_view>* values,
                             size_t count) const {
    Check();
    for (size_t i = 0; i < count; ++i) values[i].reset();
    for (pugi::xml_attribute a = Wrap(m_node).first_attribute(); a; a = a.next_attribute()) {
        const char* own = a.name();
        for (size_t i = 0; i < count; ++i) {
            const std::string_view name = names[i];
            if (!values[i] && !name.empty() && own[0] == name[0] &&
                std::strncmp(own, name.data(), name.size()) == 0 && own[name.size()] == '\0') {
                values[i] = std::string_view(a.value());
                break;
            }
        }
    }
}

void XmlNode::VisitChildElements(
    std::string_view element, const std::string_view* names, size_t count,
    const std::function<bool(const std::optional<std::string_view>*, const XmlNode&)>& visit)
    const {
    Check();
    std::vector<std::optional<std::string_view>> values(count);
    XmlNode child(m_doc, nullptr);
    for (pugi::xml_node node = Wrap(m_node).first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const char* own = node.name();
        if (std::strncmp(own, element.data(), element.size()) != 0 || own[element.size()] != '\0')
            continue;
        child.m_node = node.internal_object();
        child.AttributeViews(names, values.data(), count);
        if (!visit(values.data(), child)) break;
    }
}

void XmlNode::VisitChildElementAttributes(
    std::string_view element,
    const std::function<bool(const XmlAttributeView*, size_t, const XmlNode&)>& visit) const {
    std::vector<XmlAttributeView> attributes;
    VisitChildElementAttributeTexts(
        element, [&](const XmlAttributeText* texts, size_t count, const XmlNode& child) {
            attributes.clear();
            for (size_t i = 0; i < count; ++i)
                attributes.push_back(
                    {std::string_view(texts[i].name), std::string_view(texts[i].value)});
            return visit(attributes.data(), attributes.size(), child);
        });
}

void XmlNode::VisitChildElementAttributeTexts(
    std::string_view element,
    const std::function<bool(const XmlAttributeText*, size_t, const XmlNode&)>& visit) const {
    Check();
    std::vector<XmlAttributeText> attributes;
    XmlNode child(m_doc, nullptr);
    for (pugi::xml_node node = Wrap(m_node).first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const char* own = node.name();
        if (std::strncmp(own, element.data(), element.size()) != 0 || own[element.size()] != '\0')
            continue;
        attributes.clear();
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            attributes.push_back({a.name(), a.value()});
        child.m_node = node.internal_object();
        if (!visit(attributes.data(), attributes.size(), child)) break;
    }
}

void XmlNode::VisitChildElementBatches(
    std::string_view element, const XmlNode& first, const XmlNode& end,
    const std::function<bool(const XmlElementTexts*, size_t)>& visit) const {
    Check();
    // The handles are made once, so that a batch takes no reference of the
    // document per element; only the attributes' places are kept per element.
    std::vector<XmlNode> nodes(kVisitBatch, XmlNode(m_doc, nullptr));
    std::vector<XmlElementTexts> batch;
    std::vector<XmlAttributeText> attributes;
    std::vector<size_t> starts;
    batch.reserve(kVisitBatch);
    starts.reserve(kVisitBatch);
    auto hand = [&] {
        for (size_t i = 0; i < batch.size(); ++i)
            batch[i].attributes = attributes.data() + starts[i];
        const bool more = visit(batch.data(), batch.size());
        batch.clear();
        starts.clear();
        attributes.clear();
        return more;
    };
    pugi::xml_node node = first ? Wrap(first.m_node) : Wrap(m_node).first_child();
    const pugi::xml_node stop = end ? Wrap(end.m_node) : pugi::xml_node();
    for (; node && node != stop; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const char* own = node.name();
        if (std::strncmp(own, element.data(), element.size()) != 0 || own[element.size()] != '\0')
            continue;
        starts.push_back(attributes.size());
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            attributes.push_back({a.name(), a.value()});
        XmlNode& handle = nodes[batch.size()];
        handle.m_node = node.internal_object();
        batch.push_back({nullptr, attributes.size() - starts.back(), &handle});
        if (batch.size() == kVisitBatch && !hand()) return;
    }
    if (!batch.empty()) hand();
}

void XmlNode::VisitChildElementValues(
    std::string_view attribute, const XmlNode& first, const XmlNode& end,
    const std::function<bool(const XmlElementValue*, size_t)>& visit) const {
    Check();
    XmlElementValue batch[kVisitBatch];
    size_t held = 0;
    pugi::xml_node node = first ? Wrap(first.m_node) : Wrap(m_node).first_child();
    const pugi::xml_node stop = end ? Wrap(end.m_node) : pugi::xml_node();
    for (; node && node != stop; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const char* value = nullptr;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const char* own = a.name();
            if (!attribute.empty() && std::strncmp(own, attribute.data(), attribute.size()) == 0 &&
                own[attribute.size()] == '\0') {
                value = a.value();
                break;
            }
        }
        batch[held++] = {XmlNodePlace(node.internal_object()), value};
        if (held == kVisitBatch) {
            held = 0;
            if (!visit(batch, kVisitBatch)) return;
        }
    }
    if (held > 0) visit(batch, held);
}

size_t XmlNode::VisitChildElementMarks(
    size_t step, const std::function<bool(XmlNodePlace, size_t)>& visit) const {
    Check();
    step = step ? step : 1;
    size_t count = 0;
    for (pugi::xml_node node = Wrap(m_node).first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        if (count % step == 0 && !visit(XmlNodePlace(node.internal_object()), count)) return count;
        ++count;
    }
    return count;
}

XmlNode::ChildElementMarks XmlNode::MarkChildElements(size_t step) const {
    Check();
    ChildElementMarks marks;
    step = step ? step : 1;
    pugi::xml_node last;
    for (pugi::xml_node node = Wrap(m_node).first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        if (marks.count++ % step == 0)
            marks.marks.push_back(XmlNode(m_doc, node.internal_object()));
        last = node;
    }
    if (last) marks.last = XmlNode(m_doc, last.internal_object());
    return marks;
}

std::string XmlNode::AttributeText(std::string_view name) const {
    auto value = Attribute(name);
    if (!value) RaiseRuntime(FailureNumber::InvalidUseOfNull);
    return *value;
}

Variant XmlNode::AttributeValue(std::string_view name) const {
    auto value = Attribute(name);
    if (!value) return Variant(Null{});
    return Variant(*value);
}

std::vector<std::pair<std::string, std::string>> XmlNode::Attributes() const {
    Check();
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_attribute a = Wrap(m_node).first_attribute(); a; a = a.next_attribute())
        out.emplace_back(a.name(), a.value());
    return out;
}

void XmlNode::SetAttribute(std::string_view name, std::string_view value) {
    Check();
    pugi::xml_node node = Wrap(m_node);
    if (node.type() != pugi::node_element) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    if (m_doc) m_doc->Touch();
    std::string n(name);
    pugi::xml_attribute a = node.attribute(n.c_str());
    if (!a) a = node.append_attribute(n.c_str());
    a.set_value(std::string(value).c_str());
}

XmlNode XmlNode::AppendElement(std::string_view name) {
    Check();
    pugi::xml_node node = Wrap(m_node);
    if (node.type() != pugi::node_element && node.type() != pugi::node_document)
        RaiseRuntime(FailureNumber::InvalidProcedureCall);
    if (m_doc) m_doc->Touch();
    pugi::xml_node child = node.append_child(std::string(name).c_str());
    if (!child) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    return XmlNode(m_doc, child.internal_object());
}

void XmlNode::AppendElementCopies(const XmlNode& source) {
    Check();
    source.Check();
    pugi::xml_node target = Wrap(m_node);
    if (target.type() != pugi::node_element && target.type() != pugi::node_document)
        RaiseRuntime(FailureNumber::InvalidProcedureCall);
    for (pugi::xml_node up = target; up; up = up.parent())
        if (up == Wrap(source.m_node)) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    if (m_doc) m_doc->Touch();
    auto nextElement = [](pugi::xml_node node) {
        while (node && node.type() != pugi::node_element) node = node.next_sibling();
        return node;
    };
    // Depth first, in document order, with an explicit stack: a deeply
    // nested document cannot exhaust the call stack. Each frame is a copy and
    // the next source child to copy into it.
    std::vector<std::pair<pugi::xml_node, pugi::xml_node>> stack;
    stack.emplace_back(target, nextElement(Wrap(source.m_node).first_child()));
    while (!stack.empty()) {
        auto& [copyInto, next] = stack.back();
        if (!next) {
            stack.pop_back();
            continue;
        }
        const pugi::xml_node child = next;
        next = nextElement(child.next_sibling());
        pugi::xml_node copy = copyInto.append_child(child.name());
        if (!copy) RaiseRuntime(FailureNumber::InvalidProcedureCall);
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
            pugi::xml_attribute existing = copy.attribute(a.name());
            if (!existing) existing = copy.append_attribute(a.name());
            existing.set_value(a.value());
        }
        if (child.first_child()) stack.emplace_back(copy, nextElement(child.first_child()));
    }
}

void XmlNode::AppendText(std::string_view text) {
    Check();
    if (m_doc) m_doc->Touch();
    pugi::xml_node child = Wrap(m_node).append_child(pugi::node_pcdata);
    if (!child) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    child.set_value(std::string(text).c_str());
}

std::shared_ptr<XmlDocument> XmlNode::OwnerDocument() const {
    Check();
    return m_doc;
}

std::ptrdiff_t XmlNode::SourceOffset() const {
    Check();
    pugi::xml_node node = Wrap(m_node);
    ptrdiff_t offset = node.offset_debug();
    // pugixml tells where an element's name starts; the element starts at its "<".
    if (offset > 0 && node.type() == pugi::node_element) --offset;
    return offset;
}

std::string XmlNode::Xml() const {
    Check();
    std::string text;
    TextWriter out(text);
    Wrap(m_node).print(out, "", pugi::format_raw | pugi::format_no_declaration);
    return text;
}
