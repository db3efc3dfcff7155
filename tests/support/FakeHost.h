/*
 * Stands in for the host application with plain public fields: a test sets what the getters
 * return, and the calls that change the host are appended to vectors in call order. FakeHost
 * creates a pane collection and an environment by default, while the active drawing and the
 * drawing collection start out null. The two null cases differ: ActiveDrawing returns the null,
 * but Drawings raises ObjectNotSet.
 */
#pragma once
// A recording fake of the host drawing application.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "HostApplication.h"

class FakePane : public HostPane {
  public:
    bool Visible() override { return visible; }
    void SetVisible(bool v) override {
        visible = v;
        // Records writes that leave the value unchanged too, so a test can tell a repeated write
        // from none. Assigning visible directly sets up state without adding an entry.
        visibilityWrites.push_back(v);
    }
    double Width() override { return width; }
    bool visible = true;
    double width = 200;
    std::vector<bool> visibilityWrites;
};

class FakePanes : public HostPanes {
  public:
    std::shared_ptr<HostPane> Item(const std::string& caption) override {
        // The lookup is recorded before the match, so failed lookups appear as well. The caption
        // must match exactly, including case; otherwise the result is null.
        lookups.push_back(caption);
        return caption == "Symbol Library" ? pane : nullptr;
    }
    std::shared_ptr<FakePane> pane = std::make_shared<FakePane>();  // none: no such pane
    std::vector<std::string> lookups;
};

class FakeEnvironment : public HostEnvironment {
  public:
    Variant Property(const std::string& name) override {
        // An unset dbserver and an unknown name both end in NotSupported. A dbserver holding an
        // empty Variant counts as set and is returned as it is.
        if (name == "Dbserver" && dbserver) return *dbserver;
        RaiseRuntime(FailureNumber::NotSupported, "FakeEnvironment");
    }
    std::optional<Variant> dbserver;  // absent: the environment has no "Dbserver"
};

class FakeHost : public HostApplication {
  public:
    double WindowWidth() override { return windowWidth; }
    void SetSymbolFolder(const std::string& folder) override { symbolFolders.push_back(folder); }
    int32_t DisplayState() override { return displayState; }
    std::shared_ptr<HostDrawing> ActiveDrawing() override { return activeDrawing; }
    std::shared_ptr<HostEnvironment> Environment() override { return environment; }
    std::shared_ptr<HostDrawings> Drawings() override {
        // A test of drawing creation must assign drawings first.
        if (!drawings) RaiseRuntime(FailureNumber::ObjectNotSet, "FakeHost");
        return drawings;
    }
    std::shared_ptr<HostPanes> Panes() override { return panes; }
    void RunCommand(const std::string& command) override { commands.push_back(command); }

    double windowWidth = 10000;
    int32_t displayState = 0;
    std::shared_ptr<HostDrawing> activeDrawing;
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::shared_ptr<HostDrawings> drawings;
    std::shared_ptr<FakePanes> panes = std::make_shared<FakePanes>();
    std::vector<std::string> symbolFolders;
    std::vector<std::string> commands;
};
