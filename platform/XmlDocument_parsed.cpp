// Parsing a text straight into a document below one of its elements.
#include <cstring>
#include <pugixml.hpp>
#include <string_view>

#include "Failure.h"
#include "XmlDocument.h"

namespace {

// The node after node in document order that lies outside its subtree but
// inside top's, or the null node.
pugi::xml_node FollowingWithin(pugi::xml_node node, const pugi::xml_node& top) {
    for (; node && node != top; node = node.parent())
        if (pugi::xml_node next = node.next_sibling()) return next;
    return pugi::xml_node();
}

// A repeated attribute name keeps its first place and its last value.
void MergeRepeatedAttributes(pugi::xml_node element) {
    pugi::xml_attribute first = element.first_attribute();
    if (!first || !first.next_attribute()) return;
    for (pugi::xml_attribute a = first; a; a = a.next_attribute()) {
        for (pugi::xml_attribute b = a.next_attribute(); b;) {
            pugi::xml_attribute next = b.next_attribute();
            if (std::strcmp(a.name(), b.name()) == 0) {
                a.set_value(b.value());
                element.remove_attribute(b);
            }
            b = next;
        }
    }
}

// Leaves only elements and their attributes below top, walking without
// recursion: text, CDATA, comments and processing instructions (never a
// parent) are removed.
void KeepElementsOnly(const pugi::xml_node& top) {
    pugi::xml_node node = top.first_child();
    while (node) {
        if (node.type() != pugi::node_element) {
            pugi::xml_node next = FollowingWithin(node, top);
            node.parent().remove_child(node);
            node = next;
            continue;
        }
        MergeRepeatedAttributes(node);
        node = node.first_child() ? node.first_child() : FollowingWithin(node, top);
    }
}

// Removes node and everything below it leaf by leaf: the parser's own
// removal descends by recursion, which a deeply nested text would exhaust.
void RemoveSubtree(pugi::xml_node node) {
    pugi::xml_node current = node;
    for (;;) {
        if (pugi::xml_node child = current.last_child()) {
            current = child;
            continue;
        }
        pugi::xml_node parent = current.parent();
        parent.remove_child(current);
        if (current == node) return;
        current = parent;
    }
}

// Removes the nodes from first to the last child of its parent.
void RemoveFrom(pugi::xml_node first) {
    while (first) {
        pugi::xml_node next = first.next_sibling();
        RemoveSubtree(first);
        first = next;
    }
}

// The one document element among the top-level nodes from first on, or the
// null node when they are not one document's top level (no element, a
// second one, or text beside it). With lastLosesEnd, a text that ends the
// nodes is judged without its last byte, as the in-place parse reads it.
pugi::xml_node SoleElement(pugi::xml_node first, bool lastLosesEnd) {
    pugi::xml_node element;
    for (pugi::xml_node node = first; node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            if (element) return pugi::xml_node();
            element = node;
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            std::string_view value = node.value();
            if (lastLosesEnd && !node.next_sibling() && node.type() == pugi::node_pcdata &&
                !value.empty())
                value.remove_suffix(1);
            if (value.find_first_not_of(" \t\r\n") != std::string_view::npos)
                return pugi::xml_node();
        }
    }
    return element;
}

}  // namespace

bool XmlNode::AppendParsedChildElements(std::string&& text) {
    Check();
    pugi::xml_node target(m_node);
    if (target.type() != pugi::node_element) RaiseRuntime(FailureNumber::InvalidProcedureCall);
    std::string owned = std::move(text);
    text.clear();
    // A NUL character would end the parser's text unseen; XML has none.
    if (owned.find('\0') != std::string::npos) return false;
    // LoadXml parses its text in place, and pugixml's in-place parse reads a
    // text's last byte only where it closes markup: a last "<" is refused, any
    // other last byte is passed over. This parse works on a copy, so it is
    // given the text as the load reads it; a last ">" that ends text outside
    // the markup is passed over when that text is judged.
    bool lastLosesEnd = false;
    if (!owned.empty()) {
        if (owned.back() == '<') return false;
        if (owned.back() == '>')
            lastLosesEnd = true;
        else
            owned.pop_back();
    }

    // The text is parsed at the top level of this document, as a document of
    // its own would be (declarations and doctypes allowed there only), after
    // the nodes already there.
    pugi::xml_node top = target.root();
    const pugi::xml_node before = top.last_child();
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                             pugi::parse_pi | pugi::parse_doctype | pugi::parse_fragment;
    const pugi::xml_parse_result result =
        top.append_buffer(owned.data(), owned.size(), options, pugi::encoding_utf8);
    std::string().swap(owned);
    const pugi::xml_node first = before ? before.next_sibling() : top.first_child();
    const pugi::xml_node element = result ? SoleElement(first, lastLosesEnd) : pugi::xml_node();
    if (!element) {
        RemoveFrom(first);
        return false;
    }

    if (m_doc) m_doc->Touch();
    KeepElementsOnly(element);
    for (pugi::xml_node child = element.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (!target.append_move(child)) RaiseRuntime(FailureNumber::InvalidProcedureCall);
        child = next;
    }
    RemoveFrom(first);
    return true;
}
