// The panel's widgets as a user works them: reset-tree, reload, click,
// select, select-text, mouse-up, resize, drag, save-visibility,
// restore-visibility, state.
#include <algorithm>
#include <set>

#include "Widgets.h"
#include "ctlSymbolLibrary.h"
#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {
namespace {

void ResetTree(Call& call) { call.control.ResetTree(call.args[0]); }

void Reload(Call& call) { call.control.ReloadFolders(); }

void Click(Call& call) { call.control.TreeView1().ClickNode(call.args[0]); }

// Checks each key before it touches an item, so an unknown key raises with the selection as it
// was. The words replace the selection rather than add to it, and no words at all clear it.
void Select(Call& call) {
    ListView& list = call.control.KLListView1();
    // The set drops repeated words and makes the lookup below cheap; as it is sorted, the first
    // missing key in byte order is the one reported.
    const std::set<std::string> keys(call.args.begin(), call.args.end());
    for (const auto& key : keys) {
        if (!list.FindItem(key))
            Raise(FailureNumber::ElementNotFound, kConsoleSource,
                  "The list has no item with the key " + Quoted(key));
    }
    // Runs over the whole list, since items not named must lose their selection.
    for (const auto& item : list.Items()) item->SetSelected(keys.count(item->Key()) > 0);
}

// Items by their display text, for scripts that do not know where the
// workspace lies (the keys are full paths).
void SelectText(Call& call) {
    ListView& list = call.control.KLListView1();
    const std::set<std::string> texts(call.args.begin(), call.args.end());
    for (const auto& wanted : texts) {
        // Texts need not be unique: one match is enough here, and the loop below then selects each
        // item that shows the text.
        const bool found = std::any_of(list.Items().begin(), list.Items().end(),
                                       [&](const auto& item) { return item->Text() == wanted; });
        if (!found)
            Raise(FailureNumber::ElementNotFound, kConsoleSource,
                  "The list has no item with the text " + Quoted(wanted));
    }
    for (const auto& item : list.Items()) item->SetSelected(texts.count(item->Text()) > 0);
}

const char* const kMouseUpUsage = "mouse-up BUTTON [large|small|none]";

// The popup menu's entry the next mouse-up picks: none for "none" or no word.
std::optional<size_t> MenuChoice(const Args& args) {
    // args[0] is the button, so the menu word is args[1].
    if (args.size() < 2 || args[1] == "none") return std::nullopt;
    if (args[1] == "large") return 0;
    if (args[1] == "small") return 1;
    Usage(kMouseUpUsage);
}

// Tells whether a menu popped up by comparing the count of shown menus before and after the
// handler. With 2 before and 3 after, the last one belongs to this click and goes into the result;
// with no growth the answer has no result.
void MouseUp(Call& call) {
    const auto button = ParseInteger<int16_t>(call.args[0], "The button");
    // Both words are parsed before the menu or the control is touched, so a bad one changes
    // nothing.
    const std::optional<size_t> choice = MenuChoice(call.args);
    ctlSymbolLibrary& control = call.control;
    auto menu = call.site.Menu();
    const size_t shownBefore = menu ? menu->ShownMenus().size() : 0;
    // Has to come before the handler, because the menu pops up while the handler is still running.
    if (menu) menu->SetNextChoice(choice);
    if (control.KLListView1().mouseUp) control.KLListView1().mouseUp(button, 0, 0, 0);
    if (menu && menu->ShownMenus().size() > shownBefore) {
        const auto& shown = menu->ShownMenus().back();
        Json entries = Json::array();
        for (const auto& entry : shown.entries)
            entries.push_back(Json{{"caption", entry.caption}, {"checked", entry.checked}});
        // The view mode is read after the handler, so it already reflects whatever the menu's
        // choice did.
        call.result = Json{{"menu", Json{{"title", shown.title}, {"entries", entries}}},
                           {"view", control.KLListView1().ViewMode()}};
    }
    if (menu) menu->SetNextChoice(std::nullopt);
}

void Resize(Call& call) {
    const auto x = ParseInteger<int32_t>(call.args[0], "X");
    call.control.ResizeLayout(x, ParseInteger<int32_t>(call.args[1], "Y"));
}

const char* const kDragUsage = "drag tree|list over|drop Y";

// Plays the separator being dragged over, or dropped on, the tree or the list at height Y, with x
// passed as 0. Y is parsed before "over" or "drop" is looked at, so "drag tree sideways abc" fails
// on abc.
void Drag(Call& call) {
    const Args& args = call.args;
    // Still null only where Usage is called, which does not return, so the uses below need no
    // test.
    Widget* target = nullptr;
    if (args[0] == "tree")
        target = &call.control.TreeView1();
    else if (args[0] == "list")
        target = &call.control.KLListView1();
    else
        Usage(kDragUsage);
    const float y = static_cast<float>(ParseNumber(args[2], "Y"));
    Widget* source = &call.control.imgSeparator();
    if (args[1] == "over") {
        if (target->drag.dragOver) target->drag.dragOver(source, 0, y, 0);
    } else if (args[1] == "drop") {
        if (target->drag.dragDrop) target->drag.dragDrop(source, 0, y);
    } else {
        Usage(kDragUsage);
    }
}

void SaveVisibility(Call& call) { call.control.SaveVisibility(); }

void RestoreVisibility(Call& call) { call.control.RestoreVisibility(); }

// The tree's nodes and the list's items, written one by one: with a big
// workspace they are the biggest answer there is.
void WriteTree(JsonWriter& out, ctlSymbolLibrary& control) {
    out.Key("tree");
    out.BeginArray();
    // Nodes are written as a flat array; the parent's key, null for a node without one, lets a
    // reader rebuild the tree.
    for (const auto& node : control.TreeView1().Nodes()) {
        auto parent = node->Parent();
        out.BeginObject();
        out.Member("key", node->Key());
        out.Member("text", node->Text());
        out.Key("parent");
        parent ? out.String(parent->Key()) : out.Null();
        out.Key("expanded");
        out.Bool(node->Expanded());
        out.Key("selected");
        out.Bool(node->Selected());
        out.EndObject();
    }
    out.EndArray();
}

void WriteList(JsonWriter& out, ctlSymbolLibrary& control) {
    out.Key("list");
    out.BeginArray();
    for (const auto& item : control.KLListView1().Items()) {
        out.BeginObject();
        out.Member("key", item->Key());
        out.Member("text", item->Text());
        out.Key("selected");
        out.Bool(item->Selected());
        out.EndObject();
    }
    out.EndArray();
}

void WriteGeometry(JsonWriter& out, std::string_view key, const Widget& w) {
    out.Key(key);
    out.BeginObject();
    // Only the first entry spells out std::pair: the list's element type is deduced from it and
    // the others are converted to it.
    for (const auto& [name, value] : {std::pair{"left", w.Left()},
                                      {"top", w.Top()},
                                      {"width", w.Width()},
                                      {"height", w.Height()}}) {
        out.Key(name);
        out.Value(value);
    }
    out.EndObject();
}

// Writes straight into the answer's text, so call.result stays unset. If something fails midway,
// ConsoleSession::Answered cuts the text back to where the result began, and no half-written
// object remains.
void State(Call& call) {
    ctlSymbolLibrary& control = call.control;
    JsonWriter out = StreamResult(call);
    out.BeginObject();
    WriteTree(out, control);
    WriteList(out, control);
    out.Key("view");
    out.Integer(control.KLListView1().ViewMode());
    out.Key("geometry");
    out.BeginObject();
    WriteGeometry(out, "control", control.Surface());
    WriteGeometry(out, "TreeView1", control.TreeView1());
    WriteGeometry(out, "imgSeparator", control.imgSeparator());
    WriteGeometry(out, "Picture1", control.Picture1());
    WriteGeometry(out, "KLListView1", control.KLListView1());
    out.EndObject();
    out.EndObject();
}

}  // namespace

const std::vector<Command>& PanelCommands() {
    // The counts here guard the indexing of args in the functions above, so a change to one needs
    // a look at the other. select and select-text take 0 words because that clears the selection.
    static const std::vector<Command> commands = {
        {"reset-tree", "reset-tree NAME", 1, 1, ResetTree},
        {"reload", "reload", 0, 0, Reload},
        {"click", "click KEY", 1, 1, Click},
        {"select", "select KEY...", 0, kAnyCount, Select},
        {"select-text", "select-text TEXT...", 0, kAnyCount, SelectText},
        {"mouse-up", kMouseUpUsage, 1, 2, MouseUp},
        {"resize", "resize X Y", 2, 2, Resize},
        {"drag", kDragUsage, 3, 3, Drag},
        {"save-visibility", "save-visibility", 0, 0, SaveVisibility},
        {"restore-visibility", "restore-visibility", 0, 0, RestoreVisibility},
        {"state", "state", 0, 0, State},
    };
    return commands;
}

}  // namespace symlib::console
