#include "host/faces/late-bound/LateBoundFace.h"

#include <ostream>
#include <vector>

#include "SymbolLibraryServer.h"
#include "host/app/HostObjects.h"
#include "host/app/Session.h"
#include "host/inproc/ComponentLoader.h"

namespace symlib {
namespace {

std::string Show(const Variant& value) {
    if (value.IsEmpty()) return "(none)";
    if (value.IsObject()) return "(object)";
    if (auto* b = std::get_if<bool>(&value.value())) return *b ? "true" : "false";
    return "\"" + value.ToString() + "\"";
}

// Calls a member by name and writes its answer, with the by-reference
// arguments as they came back.
void Ask(const inproc::LateBoundObject& panel, std::ostream& out, const std::string& member,
         std::vector<Variant> args) {
    std::string shown;
    for (const auto& arg : args) shown += (shown.empty() ? "" : ", ") + Show(arg);
    Variant answer = panel.Call(member, args);
    out << member << "(" << shown << ") = " << Show(answer);
    if (member == "IsDiagramConversion") out << ", bSimConversion = " << Show(args.back());
    out << '\n';
}

// The template questions a host asks of the panel once a workspace is open.
void AskTemplateQuestions(const inproc::LateBoundObject& panel, std::ostream& out) {
    Ask(panel, out, "DrawingTemplateList", {});
    Ask(panel, out, "CheckDrawingTemplate", {Variant("PFD")});
    Ask(panel, out, "IsFolderInTemplate", {Variant("Pumps"), Variant("PFD")});
    Ask(panel, out, "GetTemplateConversionTargets", {Variant("PFD")});
    Ask(panel, out, "IsDiagramConversion", {Variant("PFD"), Variant("Sim"), Variant(false)});
    Ask(panel, out, "TemplateBasedOn", {Variant("Sim")});
    Ask(panel, out, "GetTemplatePackage", {Variant("PFD")});
}

}  // namespace

int RunLateBound(const std::string& workspace, std::ostream& out, std::ostream& err) {
    try {
        const std::string progId = QX380_PROGID_ctlSymbolLibrary;
        if (inproc::ClassIdOfProgId(progId).empty()) {
            err << "symlib late-bound: " << progId
                << " is not registered in this store: run symlib register first\n";
            return 1;
        }
        // The session gives log, host and server; the panel comes from the
        // component loader, so the session makes none.
        Session::Options options;
        options.workspace = workspace;
        Session session(std::move(options));
        inproc::LateBoundObject panel = inproc::CreateObject(progId);
        out << "created " << progId << " from "
            << inproc::InprocServerPath(inproc::ClassIdOfProgId(progId)) << '\n';

        panel.SetRef("ApplicationObject", Variant(session.Host()));
        session.Open();
        AskTemplateQuestions(panel, out);

        panel.SetRef("ApplicationObject", Variant());
        return 0;
    } catch (const Failure& failure) {
        err << "symlib late-bound: " << failure.record().description << " (" << failure.number()
            << ", " << failure.record().source << ")\n";
        return 1;
    }
}

}  // namespace symlib
