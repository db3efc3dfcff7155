#pragma once
// The form that holds the symbol list's popup menu. It is never shown
// itself: the control shows its "Configuration" menu at the mouse position
// and reads back the two check marks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Widgets.h"

// A menu entry: caption, check mark and click handler. Menus are controls of
// their form but carry no font.
class MenuItem : public Widget {
  public:
    MenuItem(std::string name, std::string caption);

    const std::string& Caption() const { return m_caption; }
    bool Checked() const { return m_checked; }
    void SetChecked(bool checked) { m_checked = checked; }
    // The entries of a menu that opens a submenu, in order.
    const std::vector<std::shared_ptr<MenuItem>>& Items() const { return m_items; }
    void AddItem(std::shared_ptr<MenuItem> item) { m_items.push_back(std::move(item)); }

    // Raised when the user chooses the entry.
    std::function<void()> click;

  private:
    std::string m_caption;
    bool m_checked = false;
    std::vector<std::shared_ptr<MenuItem>> m_items;
};

class frmPopUp {
  public:
    // Creates and loads the form: its load handler runs, so both check marks
    // start cleared.
    frmPopUp();
    frmPopUp(const frmPopUp&) = delete;
    frmPopUp& operator=(const frmPopUp&) = delete;

    // "Configuration", holding "Large Icons" and "Small Icons".
    MenuItem& mnuConfig() const { return *m_mnuConfig; }
    MenuItem& mnuLargeIcon() const { return *m_mnuLargeIcon; }
    MenuItem& mnuSmallIcon() const { return *m_mnuSmallIcon; }
    // The form's controls: the menu and its two entries.
    std::vector<Widget*> Controls() const;

    // Shows menu as a popup through presenter, waits until it closes and
    // runs the click handler of the chosen entry; nothing when the user
    // dismisses it. Failures of the presenter go to the caller.
    void PopupMenu(MenuPresenter& presenter, MenuItem& menu);

    // Load handler: fixes the controls' character set and clears both marks.
    void Form_Load();
    // "Large Icons" checked, "Small Icons" unchecked.
    void mnuLargeIcon_Click();
    // "Small Icons" checked, "Large Icons" unchecked.
    void mnuSmallIcon_Click();

  private:
    std::shared_ptr<MenuItem> m_mnuConfig;
    std::shared_ptr<MenuItem> m_mnuLargeIcon;
    std::shared_ptr<MenuItem> m_mnuSmallIcon;
};
