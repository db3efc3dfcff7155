/*
 * Gives Qt's accessibility the placed symbols of a canvas as child objects made on demand. Once
 * Install has registered Factory, Qt gets a CanvasAccessible for a canvas, and child makes a
 * symbol's interface when it is first asked for, registers it with Qt and keeps its id in
 * m_children for later calls. The symbols are read from the canvas anew at each call, so an index
 * holds only as long as the sheet's order does not change.
 */
#include "host/faces/desktop/CanvasAccessible.h"

#include <QCoreApplication>
#include <set>

#include "host/app/HostObjects.h"
#include "host/faces/desktop/DrawingCanvas.h"

namespace symlib::gui {

namespace {

// A placed symbol as a screen reader reads it.
class PlacedSymbolAccessible : public QAccessibleInterface {
  public:
    PlacedSymbolAccessible(QAccessibleInterface* canvas, std::shared_ptr<PlacedSymbol> symbol)
        : m_canvas(canvas), m_symbol(std::move(symbol)) {}
    bool isValid() const override { return m_canvas && m_canvas->isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_canvas->window(); }
    QAccessibleInterface* parent() const override { return m_canvas; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        // The canvas's rectangle is in screen coordinates, so the symbol's position is added to
        // its corner. With the canvas at 100, 100 and the symbol at 200, 150 the square starts at
        // 284, 234 and is 32 wide and high.
        const QRect canvas = m_canvas->rect();
        const QPoint at(static_cast<int>(m_symbol->X()), static_cast<int>(m_symbol->Y()));
        return QRect(canvas.topLeft() + at - QPoint(16, 16), QSize(32, 32));
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QString::fromStdString(m_symbol->Definition().name);
        if (t == QAccessible::Description)
            return QCoreApplication::translate("CanvasAccessible", "at %1, %2")
                .arg(qRound(m_symbol->X()))
                .arg(qRound(m_symbol->Y()));
        return QString();
    }
    const PlacedSymbol* Symbol() const { return m_symbol.get(); }

  private:
    QAccessibleInterface* m_canvas;
    // Shared, so the symbol's address cannot be reused by another symbol while m_children has it
    // as a key.
    std::shared_ptr<PlacedSymbol> m_symbol;
};

// Qt asks with the object's class name and then with those of its base classes; null lets it go on
// looking.
QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("symlib::gui::DrawingCanvas") && object->isWidgetType())
        return new CanvasAccessible(static_cast<DrawingCanvas*>(object));
    return nullptr;
}

}  // namespace

CanvasAccessible::CanvasAccessible(DrawingCanvas* canvas)
    : QAccessibleWidget(canvas, QAccessible::Graphic,
                        QCoreApplication::translate("CanvasAccessible", "Drawing")) {}

// Qt owns the registered interfaces and deletes them by id. They go here because each holds a
// plain pointer to this object as its parent.
CanvasAccessible::~CanvasAccessible() {
    for (const auto& [symbol, id] : m_children) QAccessible::deleteAccessibleInterface(id);
}

DrawingCanvas& CanvasAccessible::Canvas() const { return *static_cast<DrawingCanvas*>(widget()); }

int CanvasAccessible::childCount() const { return static_cast<int>(Canvas().Symbols().size()); }

QAccessibleInterface* CanvasAccessible::child(int index) const {
    const auto symbols = Canvas().Symbols();
    if (index < 0 || index >= static_cast<int>(symbols.size())) return nullptr;
    // Symbols no longer placed lose their interfaces.
    std::set<const PlacedSymbol*> placed;
    for (const auto& symbol : symbols) placed.insert(symbol.get());
    for (auto it = m_children.begin(); it != m_children.end();)
        if (!placed.count(it->first)) {
            // This can release the last hold on the symbol, so the key is not followed afterwards;
            // erase needs only the iterator.
            QAccessible::deleteAccessibleInterface(it->second);
            it = m_children.erase(it);
        } else {
            ++it;
        }
    const auto& symbol = symbols[static_cast<size_t>(index)];
    auto found = m_children.find(symbol.get());
    if (found == m_children.end()) {
        auto* made = new PlacedSymbolAccessible(const_cast<CanvasAccessible*>(this), symbol);
        found =
            m_children.emplace(symbol.get(), QAccessible::registerAccessibleInterface(made)).first;
    }
    return QAccessible::accessibleInterface(found->second);
}

// Gives -1 for an interface of another kind and for a symbol that is no longer placed.
int CanvasAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* placed = dynamic_cast<const PlacedSymbolAccessible*>(child);
    if (!placed) return -1;
    const auto symbols = Canvas().Symbols();
    for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i].get() == placed->Symbol()) return static_cast<int>(i);
    return -1;
}

QString CanvasAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Description)
        return QCoreApplication::translate("CanvasAccessible", "%n placed symbol(s)", nullptr,
                                           childCount());
    return QAccessibleWidget::text(t);
}

void CanvasAccessible::Install() {
    // The static's initializer runs once, so further calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

}  // namespace symlib::gui
