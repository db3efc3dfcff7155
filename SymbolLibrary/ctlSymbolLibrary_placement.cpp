// Placing a symbol from the list, and the list's view-mode menu.
#include "ComponentTable.h"
#include "ctlSymbolLibrary.h"
#include "ctlSymbolLibrary_p.h"
#include "frmPopUp.h"

namespace {
constexpr int16_t kRightButton = 2;
const std::string kCommandPrefix = "QX380";
const std::string kConnectorCommand = "Connector.ctlCreateConnector";
const std::string kSymbolCommand = "DragDrop.PlaceSymbol";
}  // namespace

void ctlSymbolLibrary::KLListView1_MouseUp(int16_t button, int16_t, float, float) {
    try {
        if (button == kRightButton) {
            // A fresh form for every release, dropped when the handler ends:
            // its check marks always start cleared and no menu state lingers.
            frmPopUp popup;
            const int32_t mode = m_KLListView1->ViewMode();
            if (mode == ListView::ViewLargeIcons) popup.mnuLargeIcon().SetChecked(true);
            if (mode == ListView::ViewSmallIcons) popup.mnuSmallIcon().SetChecked(true);
            popup.PopupMenu(Ref(m_menuPresenter), popup.mnuConfig());
            m_KLListView1->SetViewMode(popup.mnuSmallIcon().Checked() ? ListView::ViewSmallIcons
                                                                      : ListView::ViewLargeIcons);
            return;
        }

        if (!Ref(m_oApplicationObject).ActiveDrawing()) return;

        std::shared_ptr<ListItem> selected;
        for (const auto& item : m_KLListView1->Items()) {
            if (item->Selected()) {
                selected = item;
                break;
            }
        }
        if (!selected) return;

        const std::string key = selected->Key();
        auto behaviour = GetSymbolBehaviour(key);
        if (behaviour) {
            const bool connector = behaviour->BehaviourKind() == SymbolBehaviour::KindConnector;
            const std::string command =
                kCommandPrefix + (connector ? kConnectorCommand : kSymbolCommand) + "\"" + key;
            m_oApplicationObject->RunCommand(command);
            behaviour.reset();
        }
        m_KLListView1->SetFocus();
    } catch (...) {
        SymbolLibraryDetail::LogDirect("ctlSymbolLibrary::KLListView1_MouseUp", CaughtFailure());
    }
}

std::shared_ptr<SymbolBehaviour> ctlSymbolLibrary::GetSymbolBehaviour(const std::string& path) {
    std::shared_ptr<SymbolBehaviour> behaviour;
    std::shared_ptr<HostDrawing> scratch;
    try {
        scratch = Ref(Ref(m_oApplicationObject).Drawings()).Add(Missing{}, Missing{}, false);
        Ref(scratch).Prepare();
        auto sheet = Ref(scratch->Sheets()).Add("tmp");
        std::string symbolPath = path;
        auto symbol = Ref(Ref(sheet).Symbols()).AddFromFile(1, symbolPath, 0.0, 0.0);

        behaviour = ComponentTable::CreateAs<SymbolBehaviour>(CLSID_SymbolBehaviour);
        behaviour->SetSymbol(symbol);

        symbol.reset();
        sheet.reset();
        // Taken out of the member first so that a failing disposal is not retried.
        auto done = std::move(scratch);
        done->Close(false);
        return behaviour;
    } catch (...) {
        const FailureRecord failure = CaughtFailure();
        // A scratch drawing left behind would stay open in the host's drawing
        // collection; dispose of it before reporting. Its own failure would
        // hide the one that matters, so it is not reported.
        if (scratch) TrapSilently([&] { scratch->Close(false); });
        scratch.reset();
        SymbolLibraryDetail::LogDirect("ctlSymbolLibrary::GetSymbolBehaviour", failure, true);
        return behaviour;
    }
}
