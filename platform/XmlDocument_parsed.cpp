// Parsing a text straight into a document below one of its elements.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pugixml.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// Whether element has two attributes of one name.
bool HasRepeatedAttribute(const pugi::xml_node& element) {
    pugi::xml_attribute first = element.first_attribute();
    if (!first || !first.next_attribute()) return false;
    for (pugi::xml_attribute a = first; a; a = a.next_attribute())
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
            if (std::strcmp(a.name(), b.name()) == 0) return true;
    return false;
}

// Whether KeepElementsOnly would change node or anything below it.
bool NeedsChange(const pugi::xml_node& node) {
    return node.type() != pugi::node_element || HasRepeatedAttribute(node);
}

// Whether KeepElementsOnly would change anything below each of the nodes
// from first up to end (a later sibling, or null for all the rest); the
// nodes themselves were looked at. It stops at the first change found, or
// when stop is set.
bool BelowRangeNeedsChange(pugi::xml_node first, const pugi::xml_node& end,
                           const std::atomic<bool>& stop) {
    size_t visited = 0;
    for (pugi::xml_node sibling = first; sibling && sibling != end;
         sibling = sibling.next_sibling()) {
        for (pugi::xml_node node = sibling.first_child(); node;
             node = node.first_child() ? node.first_child() : FollowingWithin(node, sibling)) {
            if (NeedsChange(node)) return true;
            if ((++visited & 4095) == 0 && stop.load(std::memory_order_relaxed)) return false;
        }
    }
    return false;
}

// Whether KeepElementsOnly would change anything below top, read on several
// threads: a large answer is almost always elements and attributes only, and
// reading it this way costs a fraction of the one-thread walk that changes it.
// This thread walks top's children and grandchildren and hands out stretches
// of grandchildren as it goes; the others read below them. The document is
// only read meanwhile. True also when no thread can be started.
class ScanBelow {
  public:
    bool operator()(const pugi::xml_node& top) {
        const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
        std::vector<std::thread> started;
        try {
            for (size_t t = 1; t < threads; ++t) started.emplace_back([this] { Scan(); });
        } catch (const std::system_error&) {
            m_found = true;  // the walk that changes it reads it all anyway
        }
        try {
            if (!m_found) HandOut(top);
        } catch (...) {
            m_found = true;  // no room to hand out: the walk that changes it reads it all
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_handedOut = true;
        }
        m_ready.notify_all();
        Scan();
        for (std::thread& thread : started) thread.join();
        return m_found;
    }

  private:
    struct Stretch {
        pugi::xml_node first;
        pugi::xml_node end;
    };
    static constexpr size_t kStretch = 2048;

    void HandOut(const pugi::xml_node& top) {
        for (pugi::xml_node child = top.first_child(); child && !m_found;
             child = child.next_sibling()) {
            if (NeedsChange(child)) {
                m_found = true;
                return;
            }
            size_t count = 0;
            pugi::xml_node start = child.first_child();
            for (pugi::xml_node n = start; n; n = n.next_sibling()) {
                if (NeedsChange(n)) {
                    m_found = true;
                    return;
                }
                if (++count == kStretch) {
                    Give({start, n.next_sibling()});
                    start = n.next_sibling();
                    count = 0;
                    if (m_found) return;
                }
            }
            if (count > 0) Give({start, pugi::xml_node()});
        }
    }

    void Give(const Stretch& stretch) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stretches.push_back(stretch);
        }
        m_ready.notify_one();
    }

    void Scan() {
        for (;;) {
            Stretch stretch;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_ready.wait(hold, [&] { return m_taken < m_stretches.size() || m_handedOut; });
                if (m_taken == m_stretches.size()) return;
                stretch = m_stretches[m_taken++];
            }
            if (m_found) continue;
            if (BelowRangeNeedsChange(stretch.first, stretch.end, m_found)) m_found = true;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::vector<Stretch> m_stretches;  // handed out in this order
    size_t m_taken = 0;
    bool m_handedOut = false;
    std::atomic<bool> m_found{false};
};

// Answers from this size on are read on threads before they are walked.
constexpr size_t kScanOnThreadsFrom = size_t{1} << 20;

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
    const size_t size = owned.size();
    const pugi::xml_parse_result result =
        top.append_buffer(owned.data(), size, options, pugi::encoding_utf8);
    std::string().swap(owned);
    const pugi::xml_node first = before ? before.next_sibling() : top.first_child();
    const pugi::xml_node element = result ? SoleElement(first, lastLosesEnd) : pugi::xml_node();
    if (!element) {
        RemoveFrom(first);
        return false;
    }

    if (m_doc) m_doc->Touch();
    if (size < kScanOnThreadsFrom || ScanBelow()(element)) KeepElementsOnly(element);
    for (pugi::xml_node child = element.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (!target.append_move(child)) RaiseRuntime(FailureNumber::InvalidProcedureCall);
        child = next;
    }
    RemoveFrom(first);
    return true;
}
