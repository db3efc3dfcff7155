#pragma once
// The right-button menu of an item of the panel's symbol list: Place,
// Reveal in Tree, Star (checked when starred), Copy Path, Open Containing
// Folder, and the list's icon sizes (the one shown checked). Each entry runs
// what the window gives for it; an entry given nothing is disabled.

#include <QMenu>
#include <functional>
#include <vector>

namespace symlib::gui {

class SymbolItemMenu : public QMenu {
    Q_OBJECT
  public:
    struct Choices {
        std::function<void()> place;
        std::function<void()> reveal;
        std::function<void()> star;
        std::function<void()> copyPath;
        std::function<void()> openFolder;
        std::function<void(int pixels)> iconSize;
        bool starred = false;
        // The icon size shown, checked among sizes.
        int iconPixels = 0;
        std::vector<int> sizes;
    };
    // The entries' object names, for tests and for screen readers' scripts.
    static constexpr const char* kPlace = "PlaceSymbol";
    static constexpr const char* kReveal = "RevealInTree";
    static constexpr const char* kStar = "StarSymbol";
    static constexpr const char* kCopyPath = "CopySymbolPath";
    static constexpr const char* kOpenFolder = "OpenSymbolFolder";
    // Each icon size's entry is named "IconSize" and its pixels ("IconSize32").
    static constexpr const char* kIconSizePrefix = "IconSize";

    SymbolItemMenu(Choices choices, QWidget* parent);
    // The entry of name (one of the names above), or null.
    QAction* Entry(const QString& name) const;

  private:
    QAction* AddEntry(const QString& text, const char* name, std::function<void()> run);
};

}  // namespace symlib::gui
