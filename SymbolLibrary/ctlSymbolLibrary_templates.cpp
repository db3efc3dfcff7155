// The drawing template catalogue: the templates the server lists, each
// template's folders and symbol maps fetched on first use, and the folder and
// symbol-map keys the template queries answer from.
//
// Nothing here traps a failure: a failure ends the operation and reaches the
// caller (the workspace-open handler reports it; a public member hands it to
// the host).
#include <algorithm>
#include <limits>

#include "SymbolMapIndex.h"
#include "ctlSymbolLibrary.h"

namespace {

const char* const kServiceName = "QXDBPFDSvcs.Main";

// A new call through a freshly asked server context, prepared up to its
// arguments in the fixed order of every data service call.
std::shared_ptr<DataServiceCall> NewTemplateCall(const std::shared_ptr<DatabaseServer>& server,
                                                 const std::string& method) {
    std::shared_ptr<ServerContext> context = Ref(server).Context();
    std::shared_ptr<DataServiceCall> call = Ref(context).NewDataServiceCall();
    Ref(call).SetServiceName(kServiceName);
    call->SetMethodName(method);
    call->SetOptions(0);
    return call;
}

// The first element among node and its following siblings, or the null node.
XmlNode ElementFrom(XmlNode node) {
    while (node && !node.IsElement()) node = node.NextSibling();
    return node;
}

}  // namespace

std::string ctlSymbolLibrary::DrawingTemplateList() const {
    std::string list;
    const size_t count = m_lTemplateCount <= 0 ? 0
                                               : std::min(static_cast<size_t>(m_lTemplateCount),
                                                          m_sTemplateNames.size());
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) list += ";";
        list += m_sTemplateNames[i];
    }
    return list;
}

void ctlSymbolLibrary::ListDrawingTemplates() {
    std::shared_ptr<DataServiceCall> call =
        NewTemplateCall(m_oDatabaseServer, "DwgAppDiagram::ListDrawingTemplates");
    call->SetArgumentText("");
    call->Execute(0);

    // The load goes on whether or not the text parsed: an unparsed answer
    // leaves an empty catalogue, which fails below for want of a document
    // element and keeps the names of the previous load.
    m_templateElementIndex.clear();  // its nodes would keep the old catalogue alive
    m_oTemplateDoc = XmlDocument::Create();
    m_oTemplateDoc->LoadXmlOwned(call->ResultXml());
    std::vector<XmlNode> templates = m_oTemplateDoc->DocumentElement().ChildElements("Template");
    if (templates.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        RaiseRuntime(FailureNumber::Overflow);

    m_lTemplateCount = static_cast<int32_t>(templates.size());
    m_sTemplateNames.assign(templates.size(), std::string());
    m_sTemplateLastFolder.assign(templates.size(), std::string());
    // The name index follows the names as they stand when the load ends,
    // also when a Template without Name ends it early.
    struct NameIndexUpdate {
        ctlSymbolLibrary& ctl;
        ~NameIndexUpdate() {
            ctl.m_templateNameIndex.clear();
            for (size_t i = 0; i < ctl.m_sTemplateNames.size(); ++i)
                ctl.m_templateNameIndex.emplace(ctl.m_sTemplateNames[i], i);
        }
    } nameIndexUpdate{*this};
    for (size_t i = 0; i < templates.size(); ++i) {
        // A Template without Name fails the load here; the names before it stay filled.
        m_sTemplateNames[i] = templates[i].AttributeText("Name");
        m_sTemplateLastFolder[i].clear();
    }
}

XmlNode ctlSymbolLibrary::TemplateElement(const std::string& name) const {
    const XmlDocument& catalogue = Ref(m_oTemplateDoc);
    if (catalogue.Generation() != m_templateElementIndexGeneration) {
        // The catalogue changed since the index was built (or it is another
        // document): index its Template elements again, the first of each Name.
        m_templateElementIndex.clear();
        m_templateElementIndexGeneration = 0;
        XmlNode root = catalogue.DocumentElement();
        for (XmlNode child = ElementFrom(root.FirstChild()); child;
             child = ElementFrom(child.NextSibling())) {
            if (child.Name() != "Template") continue;
            std::optional<std::string> templateName = child.Attribute("Name");
            if (templateName) m_templateElementIndex.emplace(std::move(*templateName), child);
        }
        m_templateElementIndexGeneration = catalogue.Generation();
    }
    auto found = m_templateElementIndex.find(name);
    return found == m_templateElementIndex.end() ? XmlNode() : found->second;
}

bool ctlSymbolLibrary::CheckDrawingTemplate(const std::string& sDialogType) {
    const std::string dialogType = sDialogType;
    m_oTemplateFolders = XmlNode();
    if (m_lTemplateCount == 0) return false;

    const size_t count = m_lTemplateCount < 0 ? 0
                                              : std::min(static_cast<size_t>(m_lTemplateCount),
                                                         m_sTemplateNames.size());
    auto named = m_templateNameIndex.find(dialogType);
    if (named == m_templateNameIndex.end() || named->second >= count) return false;

    XmlNode templateElement = TemplateElement(dialogType);
    if (templateElement) {
        XmlNode library = templateElement.FirstChildElement("SymbolLibrary");
        if (library) {
            m_oTemplateFolders = library;
        } else {
            GetDrawingTemplateFolders(templateElement, dialogType);
        }
    }
    return true;
}

void ctlSymbolLibrary::GetDrawingTemplateFolders(XmlNode templateElement, const std::string& name) {
    std::shared_ptr<DataServiceCall> call =
        NewTemplateCall(m_oDatabaseServer, "DwgAppDiagram::GetDrawingTemplateFolders");
    call->BeginArguments();
    call->BeginElement("Template");
    call->AddAttribute("Name", Variant(name));
    call->EndElement("Template");
    call->Execute(0);

    // An answer that does not parse merges nothing; the template then has no
    // folders and the next check asks the server again.
    MergeFolderAnswer(templateElement, call->ResultXml());

    m_oTemplateFolders = templateElement.FirstChildElement("SymbolLibrary");
    if (!m_oTemplateFolderKeys)
        m_oTemplateFolderKeys = std::make_shared<std::unordered_set<std::string>>();
    if (!m_oSymbolMaps) m_oSymbolMaps = std::make_shared<SymbolMapIndex>();
    if (m_oTemplateFolders) AddFolderKeys(name, m_oTemplateFolders.ChildElements());
    AddSymbolMaps(name, templateElement.ChildElements("SymbolMap"));
}

void ctlSymbolLibrary::MergeFolderAnswer(XmlNode templateElement, std::string&& answer) {
    // The answer's elements and their attributes are parsed straight into
    // the catalogue below this Template, so that no document of the answer
    // outlives the merge. The merge only adds elements below this Template:
    // the catalogue's Template elements and their names stay as the index
    // has them.
    const std::shared_ptr<XmlDocument> catalogue = templateElement.OwnerDocument();
    const bool indexCurrent = catalogue->Generation() == m_templateElementIndexGeneration;
    if (templateElement.AppendParsedChildElements(std::move(answer)) && indexCurrent)
        m_templateElementIndexGeneration = catalogue->Generation();
}

void ctlSymbolLibrary::AddFolderKeys(const std::string& name,
                                     const std::vector<XmlNode>& elements) {
    // Every folder entry counts, hidden or not, branch or leaf, with its Path
    // as written ("\*" included). A failure on one entry is passed over and
    // the walk goes on. The walk below an entry uses an explicit stack of
    // sibling cursors instead of recursion, visiting in the same order.
    auto addKey = [&](const XmlNode& folder) {
        TrapSilently([&] {
            std::string path = folder.Attribute("Path").value_or("");
            if (!path.empty()) Ref(m_oTemplateFolderKeys).insert("(" + name + ")" + path);
        });
    };
    std::vector<XmlNode> stack;
    for (const XmlNode& element : elements) {
        if (!element) continue;
        addKey(element);
        stack.push_back(ElementFrom(element.FirstChild()));
        while (!stack.empty()) {
            XmlNode current = stack.back();
            if (!current) {
                stack.pop_back();
                continue;
            }
            stack.back() = ElementFrom(current.NextSibling());
            addKey(current);
            stack.push_back(ElementFrom(current.FirstChild()));
        }
    }
}

void ctlSymbolLibrary::AddSymbolMaps(const std::string& name, const std::vector<XmlNode>& maps) {
    // Nothing is passed over here: a map without Target, an entry without
    // Path, or a key already present fails the call (keys added so far
    // stay). The entries are keyed in document order up to the first of
    // these, which is the one raised; a map without Target fails before its
    // entries, after the maps before it.
    std::vector<SymbolMapIndex::Map> keyed;
    bool targetMissing = false;
    for (const XmlNode& map : maps) {
        std::optional<std::string_view> target = map.AttributeView("Target");
        if (!target) {
            targetMissing = true;
            break;
        }
        keyed.push_back({"(" + name + ")(" + std::string(*target) + ")", map});
    }
    const SymbolMapIndex::Outcome outcome = Ref(m_oSymbolMaps).AddMaps(keyed);
    if (outcome.stop == SymbolMapIndex::Stop::KeyPresent)
        Raise(457, "QX380SymbolLibrary",
              "This key is already associated with an element of this collection");
    if (outcome.stop == SymbolMapIndex::Stop::MissingPath || targetMissing)
        RaiseRuntime(FailureNumber::InvalidUseOfNull);
}

bool ctlSymbolLibrary::IsFolderInTemplate(const std::string& sFolderName,
                                          const std::string& sTemplateName) const {
    if (!m_oTemplateFolderKeys) return false;
    const auto& keys = *m_oTemplateFolderKeys;
    const std::string prefix = "(" + sTemplateName + ")";
    if (keys.count(prefix + sFolderName)) return true;
    // The folder or any folder above it listed with a final "\*".
    std::string head = sFolderName;
    for (;;) {
        if (keys.count(prefix + head + "\\*")) return true;
        size_t separator = head.rfind('\\');
        if (separator == std::string::npos) return false;
        head.resize(separator);
    }
}

void ctlSymbolLibrary::LoadDrawingTemplates() {
    // A copy: the names must not change under the walk.
    const std::vector<std::string> names(
        m_sTemplateNames.begin(),
        m_sTemplateNames.begin() +
            (m_lTemplateCount <= 0
                 ? 0
                 : std::min(static_cast<size_t>(m_lTemplateCount), m_sTemplateNames.size())));
    for (const std::string& name : names) CheckDrawingTemplate(name);
}
