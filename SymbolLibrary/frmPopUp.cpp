// The popup menu form of the symbol list.
#include "frmPopUp.h"

#include "CharSetUtils.h"

MenuItem::MenuItem(std::string name, std::string caption)
    : Widget(std::move(name), false), m_caption(std::move(caption)) {}

frmPopUp::frmPopUp()
    : m_mnuConfig(std::make_shared<MenuItem>("mnuConfig", "Configuration")),
      m_mnuLargeIcon(std::make_shared<MenuItem>("mnuLargeIcon", "Large Icons")),
      m_mnuSmallIcon(std::make_shared<MenuItem>("mnuSmallIcon", "Small Icons")) {
    // The order of these two calls fixes the entry numbers: PopupMenu gets back an index into
    // Items(), so 0 is large icons and 1 is small icons.
    m_mnuConfig->AddItem(m_mnuLargeIcon);
    m_mnuConfig->AddItem(m_mnuSmallIcon);
    // Both handlers capture this, so the form has to stay at one address while its menu items can
    // still be clicked.
    m_mnuLargeIcon->click = [this] { mnuLargeIcon_Click(); };
    m_mnuSmallIcon->click = [this] { mnuSmallIcon_Click(); };
    Form_Load();
}

std::vector<Widget*> frmPopUp::Controls() const {
    return {m_mnuConfig.get(), m_mnuLargeIcon.get(), m_mnuSmallIcon.get()};
}

void frmPopUp::PopupMenu(MenuPresenter& presenter, MenuItem& menu) {
    std::vector<MenuEntry> entries;
    entries.reserve(menu.Items().size());
    for (const auto& item : menu.Items()) entries.push_back({item->Caption(), item->Checked()});
    // The entries were copied in the order of Items(), so the returned index picks the matching
    // item. A dismissed menu or an index past the end, such as 2 for two entries, runs nothing.
    auto choice = presenter.ShowPopup(menu.Caption(), entries);
    if (!choice || *choice >= menu.Items().size()) return;
    const auto& chosen = menu.Items()[*choice];
    if (chosen->click) chosen->click();
}

void frmPopUp::Form_Load() {
    CharSetUtils::ApplySystemCharset(Controls());
    m_mnuLargeIcon->SetChecked(false);
    m_mnuSmallIcon->SetChecked(false);
}

void frmPopUp::mnuLargeIcon_Click() {
    // The items do not exclude each other by themselves, so each handler sets both marks.
    m_mnuLargeIcon->SetChecked(true);
    m_mnuSmallIcon->SetChecked(false);
}

void frmPopUp::mnuSmallIcon_Click() {
    m_mnuSmallIcon->SetChecked(true);
    m_mnuLargeIcon->SetChecked(false);
}
