// Symbol search limited to the folders the panel's tree shows: every query
// answers from the tree as it is now, after a reload, a template switch or a
// template file that changed, also when the new tree has as many nodes as the
// one searched before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConsoleFixture.h"
#include "HostTestSupport.h"

namespace {

using hosttest::SymbolText;
using hosttest::TempFolder;
using hosttest::WriteFile;

std::string Template(const std::vector<std::string>& folders) {
    std::string text = "<TemplateFolders><SymbolLibrary>";
    for (const std::string& folder : folders)
        text += "<Folder Name=\"" + folder + "\" Path=\"" + folder + "\" State=\"Shown\"/>";
    return text + "</SymbolLibrary></TemplateFolders>";
}

class SearchTree : public hosttest::ConsoleFixture {
  protected:
    void SetUp() override {
        WriteFile(ws.path() / "templates.xml",
                  "<DrawingTemplates><Template Name=\"PFD\"/><Template Name=\"Sim\"/>"
                  "</DrawingTemplates>");
        WriteFile(ws.path() / "templates" / "PFD.xml", Template({"A"}));
        WriteFile(ws.path() / "templates" / "Sim.xml", Template({"B"}));
        for (const char* folder : {"A", "B", "C"})
            WriteFile(ws.path() / "Symbols" / folder / "Pump.sym",
                      SymbolText(std::string(folder) + " Pump", 1));
        Start(ws.str());
        Clean("open");
    }
    std::vector<std::string> Found(const std::string& query) {
        std::vector<std::string> paths;
        const Json answer = Clean("search " + query);
        for (const auto& row : answer["result"]["results"]) paths.push_back(row["path"]);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    TempFolder ws;
};

TEST_F(SearchTree, EveryQueryAnswersFromTheTreeShownNow) {
    struct Step {
        std::string template_;  // written to PFD.xml first, when not empty
        std::string command;    // what the user does to the panel
        std::vector<std::string> found;
    };
    const std::vector<Step> steps = {
        {"", "reset-tree PFD", {"A\\Pump.sym"}},
        // As many nodes as before, other folders.
        {"", "reset-tree Sim", {"B\\Pump.sym"}},
        {"", "reset-tree PFD", {"A\\Pump.sym"}},
        {"", "reload", {"A\\Pump.sym"}},
        // The template's file changed: the workspace opened again shows its folders.
        {Template({"C"}), "open", {"C\\Pump.sym"}},
        {Template({"A", "C"}), "open", {"A\\Pump.sym", "C\\Pump.sym"}},
        {"", "reload", {"A\\Pump.sym", "C\\Pump.sym"}},
        {"", "reset-tree Sim", {"B\\Pump.sym"}},
    };
    EXPECT_EQ(Found("pump"), (std::vector<std::string>{"A\\Pump.sym"}));
    for (const Step& step : steps) {
        if (!step.template_.empty()) WriteFile(ws.path() / "templates" / "PFD.xml", step.template_);
        Clean(step.command);
        EXPECT_EQ(Found("pump"), step.found) << step.command << " " << step.template_;
        EXPECT_EQ(Found("--all pump"),
                  (std::vector<std::string>{"A\\Pump.sym", "B\\Pump.sym", "C\\Pump.sym"}))
            << "the whole root after " << step.command;
    }
}

}  // namespace
