// call MEMBER ARG...: the control's public members, called as the host
// calls them, and the lifecycle steps its container drives.
#include "XmlDocument.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/faces/console/ConsoleCommands.h"

namespace symlib::console {
namespace {

// One member: its arguments' usage after "call MEMBER", how many it takes,
// and what it does with them (the words after the member's name).
struct Member {
    // Compared exactly and with case by CallMember, so a word such as resizelayout finds nothing.
    const char* name;
    const char* usage;
    // Both bounds are inclusive and checked before run is called, so run may index a up to fewest
    // without looking at its size; a word beyond that needs a size check of its own.
    size_t fewest, most;
    // A plain function pointer, so the lambdas in the table can capture nothing and reach the
    // control and the answer through call.
    void (*run)(Call& call, const Args& a);
};

// With a word it binds first and reads back afterwards; without one it only reads. Either way the
// answer shows what the control holds now, not what was asked for.
void ApplicationObject(Call& call, const Args& a) {
    ctlSymbolLibrary& control = call.control;
    const auto& host = call.session.Host();
    if (a.size() == 1) {
        if (a[0] == "host")
            control.SetApplicationObject(host);
        else if (a[0] == "none")
            control.SetApplicationObject(nullptr);
        else
            Usage("call ApplicationObject [host|none]");
    }
    auto bound = control.ApplicationObject();
    // Only the session's own host object is told as DrawingApplication; another bound object is
    // told as HostApplication, and null stands for none.
    call.result =
        bound ? Json(bound == host ? "DrawingApplication" : "HostApplication") : Json(nullptr);
}

// The third word may be left out, and the flag then starts as false. It is written beside the
// result after the call, so the answer carries the flag's value as it stands then.
void IsDiagramConversion(Call& call, const Args& a) {
    bool sim = a.size() == 3 ? ParseBool(a[2], "bSimConversion") : false;
    call.result = call.control.IsDiagramConversion(a[0], a[1], sim);
    call.extra["bSimConversion"] = sim;
}

void GetSymbolMap(Call& call, const Args& a) {
    const bool single = ParseBool(a[3], "bSingle");
    call.result = call.control.GetSymbolMap(a[0], a[1], a[2], single);
}

// A document as its XML text, written straight into the answer (the symbol
// catalogue of a big workspace is tens of megabytes).
void StreamDocument(Call& call, const std::shared_ptr<XmlDocument>& doc) {
    // No document gives a JSON null through call.result, and the stream is not begun: the result
    // goes one way or the other, not both.
    if (!doc) {
        call.result = nullptr;
        return;
    }
    const std::string xml = doc->Xml();
    StreamResult(call).String(xml);
}

void ResizeLayout(Call& call, const Args& a) {
    // X is parsed in a statement of its own because C++ leaves the order of a call's arguments
    // open; when both words are bad, the failure is about X.
    const auto x = ParseInteger<int32_t>(a[0], "x");
    call.control.ResizeLayout(x, ParseInteger<int32_t>(a[1], "y"));
}

// The members without arguments that the container or the host drive.
const std::vector<Member>& Members() {
    using C = Call;
    using A = const Args&;
    // Built once, on the first call, and shared from then on. Entries that set no result leave the
    // answer without a "result" member.
    static const std::vector<Member> members = {
        {"SaveVisibility", "", 0, 0, [](C& c, A) { c.control.SaveVisibility(); }},
        {"RestoreVisibility", "", 0, 0, [](C& c, A) { c.control.RestoreVisibility(); }},
        {"ApplicationObject", "[host|none]", 0, 1, ApplicationObject},
        {"SymbolLibraryList", "", 0, 0,
         [](C& c, A) { StreamDocument(c, c.control.SymbolLibraryList()); }},
        {"DrawingTemplates", "", 0, 0,
         [](C& c, A) { StreamDocument(c, c.control.DrawingTemplates()); }},
        {"DrawingTemplateList", "", 0, 0,
         [](C& c, A) { c.result = c.control.DrawingTemplateList(); }},
        {"ResizeLayout", "X Y", 2, 2, ResizeLayout},
        {"ResetTree", "DialogType", 1, 1, [](C& c, A a) { c.control.ResetTree(a[0]); }},
        {"ReloadFolders", "", 0, 0, [](C& c, A) { c.control.ReloadFolders(); }},
        {"CheckDrawingTemplate", "sDialogType", 1, 1,
         [](C& c, A a) { c.result = c.control.CheckDrawingTemplate(a[0]); }},
        {"IsFolderInTemplate", "sFolderName sTemplateName", 2, 2,
         [](C& c, A a) { c.result = c.control.IsFolderInTemplate(a[0], a[1]); }},
        {"LoadDrawingTemplates", "", 0, 0, [](C& c, A) { c.control.LoadDrawingTemplates(); }},
        {"GetTemplateConversionTargets", "sTemplateName", 1, 1,
         [](C& c, A a) { c.result = c.control.GetTemplateConversionTargets(a[0]); }},
        {"GetSymbolMap", "sTemplate sTarget sPath true|false", 4, 4, GetSymbolMap},
        {"IsDiagramConversion", "sTemplate sTarget [bSimConversion]", 2, 3, IsDiagramConversion},
        {"TemplateBasedOn", "sTemplate", 1, 1,
         [](C& c, A a) { c.result = c.control.TemplateBasedOn(a[0]); }},
        {"GetTemplatePackage", "sTemplate", 1, 1,
         [](C& c, A a) { c.result = c.control.GetTemplatePackage(a[0]); }},
        {"InstrumentDisplayName", "name", 1, 1,
         [](C& c, A a) { c.result = ctlSymbolLibrary::InstrumentDisplayName(a[0]); }},
        {"UserControl_Show", "", 0, 0, [](C& c, A) { c.control.UserControl_Show(); }},
        {"UserControl_Terminate", "", 0, 0, [](C& c, A) { c.control.UserControl_Terminate(); }},
        {"IsTerminated", "", 0, 0, [](C& c, A) { c.result = c.control.IsTerminated(); }},
    };
    return members;
}

// Splits the words into the member's name and its arguments, then runs the first entry of that
// name. For "call ResizeLayout 10" a holds one word, fewer than the two needed, and the usage
// shown is "call ResizeLayout X Y".
void CallMember(Call& call) {
    const std::string& name = call.args.front();
    const Args a(call.args.begin() + 1, call.args.end());
    for (const Member& member : Members()) {
        if (name != member.name) continue;
        if (a.size() < member.fewest || a.size() > member.most)
            Usage("call " + name + (*member.usage ? std::string(" ") + member.usage : ""));
        return member.run(call, a);
    }
    Raise(FailureNumber::NotSupported, kConsoleSource,
          "The control has no public member " + Quoted(name));
}

}  // namespace

const std::vector<Command>& MemberCommands() {
    // The lower bound of 1 is what lets CallMember take front() untested. There is no upper bound,
    // since the count depends on the member and is checked there.
    static const std::vector<Command> commands = {
        {"call", "call MEMBER ARG...", 1, kAnyCount, CallMember},
    };
    return commands;
}

}  // namespace symlib::console
