// Server answers: the input is a workspace's template list, the folder
// documents of "PFD" and "Sim" and the symbol catalogue (parts separated by
// "====" lines; a part left out is a file that is not there), over a copy of
// the sample symbols. A console session in process opens it, clicks every
// tree node, places the first symbol of each folder, opens the list's menu,
// asks every template query of every template, reloads, closes and opens
// again; every answer must be one line of JSON. Folder paths that climb out
// of the symbol root (".."), which would list the rest of the machine, must
// list nothing: a run that wanders off shows as a time-out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "SessionCheck.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleSession.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::Ask;
using fuzzing::AskWords;
using fuzzing::Field;
using fuzzing::Json;

const fs::path& Workspace() {
    static const fs::path folder = [] {
        const auto copy = fuzzing::ScratchFolder() / "workspace";
        fs::create_directories(copy);
        fs::copy(fs::path(QX_EXAMPLE_WORKSPACE) / "Symbols", copy / "Symbols",
                 fs::copy_options::recursive);
        return copy;
    }();
    return folder;
}

void Put(const fs::path& path, const std::vector<std::string_view>& parts, size_t index) {
    std::error_code ec;
    fs::remove(path, ec);
    if (index < parts.size()) fuzzing::WriteFile(path, parts[index]);
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size() && items.size() < 8) {
        const size_t end = text.find(';', start);
        items.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

// Clicks every node (the first 200), placing the first symbol each lists.
void ClickEveryNode(symlib::ConsoleSession& session) {
    const Json tree = Field(Field(Ask(session, "state"), "result"), "tree");
    size_t clicked = 0;
    for (const auto& node : tree) {
        if (++clicked > 200) break;
        AskWords(session, Json::array({"click", Field(node, "key")}));
        const Json list = Field(Field(Ask(session, "state"), "result"), "list");
        if (!list.is_array() || list.empty()) continue;
        AskWords(session, Json::array({"select", Field(list[0], "key")}));
        Ask(session, "mouse-up 1");
        Ask(session, "mouse-up 2 none");
        AskWords(session, Json::array({"call", "IsFolderInTemplate", Field(node, "text"), "PFD"}));
    }
}

void AskEveryQuery(symlib::ConsoleSession& session) {
    const Json list = Field(Ask(session, "call DrawingTemplateList"), "result");
    if (!list.is_string()) return;
    static const char* const paths[] = {"Pumps\\Centrifugal.sym", "Pumps\\Displacement\\Screw.sym",
                                        "Valves\\Gate.sym", ""};
    for (const std::string& name : SplitList(list.get<std::string>())) {
        AskWords(session, Json::array({"reset-tree", name}));
        AskWords(session, Json::array({"call", "CheckDrawingTemplate", name}));
        AskWords(session, Json::array({"call", "TemplateBasedOn", name}));
        AskWords(session, Json::array({"call", "GetTemplatePackage", name}));
        const Json targets =
            Field(AskWords(session, Json::array({"call", "GetTemplateConversionTargets", name})),
                  "result");
        std::vector<std::string> targetNames{"Sim", "PFD"};
        if (targets.is_string())
            for (const auto& t : SplitList(targets.get<std::string>())) targetNames.push_back(t);
        for (const auto& target : targetNames) {
            AskWords(session, Json::array({"call", "IsDiagramConversion", name, target, "true"}));
            AskWords(session, Json::array({"call", "IsDiagramConversion", name, target}));
            for (const char* path : paths) {
                AskWords(session,
                         Json::array({"call", "GetSymbolMap", name, target, path, "true"}));
                AskWords(session,
                         Json::array({"call", "GetSymbolMap", name, target, path, "false"}));
            }
        }
    }
    Ask(session, "call DrawingTemplates");
    Ask(session, "call SymbolLibraryList");
    Ask(session, "call LoadDrawingTemplates");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size > 65536) return 0;
    const auto parts = fuzzing::Parts(input, 4);
    const fs::path& ws = Workspace();
    Put(ws / "templates.xml", parts, 0);
    Put(ws / "templates" / "PFD.xml", parts, 1);
    Put(ws / "templates" / "Sim.xml", parts, 2);
    Put(ws / "symbols.xml", parts, 3);

    symlib::ConsoleSession::Options options;
    options.workspace = ws.string();
    options.store = (fuzzing::ScratchFolder() / "store").string();
    options.log = std::make_shared<symlib::SessionErrorLog>(nullptr);
    symlib::ConsoleSession session(std::move(options));
    Ask(session, "open");
    ClickEveryNode(session);
    AskEveryQuery(session);
    Ask(session, "reset-tree PFD");
    Ask(session, "reload");
    ClickEveryNode(session);
    Ask(session, "event 3");
    Ask(session, "close");
    Ask(session, "open");
    Ask(session, "state");
    Ask(session, "quit");
    return 0;
}
