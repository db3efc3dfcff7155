/*
 * Builds the menu once, from the callbacks and state in Choices. Every entry goes through
 * AddEntry, which ties enabling to having a callback, so an action without one cannot be chosen.
 * Later changes to the star or the icon size are not followed; a new menu needs new Choices.
 */
#include "host/faces/desktop/SymbolItemMenu.h"

#include <QActionGroup>

namespace symlib::gui {

SymbolItemMenu::SymbolItemMenu(Choices choices, QWidget* parent) : QMenu(parent) {
    setObjectName("SymbolItemMenu");
    QAction* place = AddEntry(tr("&Place"), kPlace, choices.place);
    setDefaultAction(place);
    AddEntry(tr("&Reveal in Tree"), kReveal, choices.reveal);
    // Ctrl+D is the list's own key for it; the menu only names it.
    QAction* star = AddEntry(tr("&Star\tCtrl+D"), kStar, choices.star);
    star->setCheckable(true);
    star->setChecked(choices.starred);
    addSeparator();
    AddEntry(tr("&Copy Path"), kCopyPath, choices.copyPath);
    AddEntry(tr("&Open Containing Folder"), kOpenFolder, choices.openFolder);
    addSeparator();
    // The group is exclusive by default, so choosing one size unchecks the others.
    auto* sizes = new QActionGroup(this);
    for (int pixels : choices.sizes) {
        const QString name = QString::fromLatin1(kIconSizePrefix) + QString::number(pixels);
        std::function<void()> run;
        // Captures copies, as choices is gone once the constructor returns. An empty iconSize
        // leaves run empty, which disables the entry.
        if (choices.iconSize) run = [size = choices.iconSize, pixels] { size(pixels); };
        QAction* entry = AddEntry(tr("%1 px Icons").arg(pixels), nullptr, run);
        entry->setObjectName(name);
        entry->setCheckable(true);
        entry->setChecked(pixels == choices.iconPixels);
        sizes->addAction(entry);
    }
}

QAction* SymbolItemMenu::AddEntry(const QString& text, const char* name,
                                  std::function<void()> run) {
    QAction* entry = addAction(text);
    if (name) entry->setObjectName(QString::fromLatin1(name));
    entry->setEnabled(static_cast<bool>(run));
    // The wrapper drops the checked flag that triggered carries and owns its copy of run.
    if (run) connect(entry, &QAction::triggered, this, [run] { run(); });
    return entry;
}

QAction* SymbolItemMenu::Entry(const QString& name) const {
    for (QAction* entry : actions())
        if (entry->objectName() == name) return entry;
    return nullptr;
}

}  // namespace symlib::gui
