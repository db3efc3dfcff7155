#pragma once
// The drawing canvas: shows the symbols placed in the first sheet of the
// active drawing and carries out the placement commands the panel asks the
// host to run. "QX380DragDrop.PlaceSymbol" places its symbol at the next
// click; "QX380Connector.ctlCreateConnector" draws a connector from the
// next click to the one after it. Escape or a right click cancels. While a
// placement waits, a faint ghost of the symbol follows the pointer, and a
// connector shows a rubber line from its first click to the pointer.
//
// Symbols dragged from the panel's list (its symbol drag data, the item's
// key) may be dropped here: the canvas reports the key and the drop point, and
// the window places the symbol there through the panel's own release.

#include <QHash>
#include <QLineF>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <optional>
#include <unordered_map>

#include "host/app/HostCommand.h"
#include "host/app/HostObjects.h"

class QSvgRenderer;

namespace symlib::gui {

class DrawingCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit DrawingCanvas(QWidget* parent = nullptr);
    ~DrawingCanvas() override;

    // The drawing shown; none shows an empty canvas.
    void SetDrawing(std::shared_ptr<Drawing> drawing);
    const std::shared_ptr<Drawing>& CurrentDrawing() const { return m_drawing; }
    // The symbols of the drawing's first sheet, in placing order.
    std::vector<std::shared_ptr<PlacedSymbol>> Symbols() const;
    // Where a connector ends; none for other symbols.
    std::optional<QPointF> ConnectorEnd(const PlacedSymbol& symbol) const;
    void SetConnectorEnd(const std::shared_ptr<PlacedSymbol>& symbol, QPointF end);

    // Waits for the clicks that place the symbol.
    void BeginPlacement(HostCommand::Kind kind, const SymbolFile::Definition& symbol);
    // Places the symbol at once at at (a drop): a symbol is placed there,
    // a connector starts there and waits for the click where it ends.
    void PlaceAt(HostCommand::Kind kind, const SymbolFile::Definition& symbol, QPointF at);
    bool IsPlacing() const { return m_pending.has_value(); }
    void CancelPlacement();
    // Where the ghost of the symbol waiting to be placed is drawn: the
    // pointer's position while it is over the canvas; none otherwise.
    std::optional<QPointF> Ghost() const;
    // The rubber line of a connector after its first click: start to pointer.
    std::optional<QLineF> RubberLine() const;

    QSize sizeHint() const override { return QSize(720, 560); }

  signals:
    // What the canvas asks of the user, for the status bar ("" when idle).
    void prompt(const QString& text);
    // A placement failed (the symbol could not be added to the sheet).
    void placementFailed(const QString& description);
    // The symbol file at path reached the drawing (a click, a drop or the
    // end of a connector); not told for a cancelled placement.
    void symbolPlaced(const QString& path);
    // A symbol of the panel's list was dropped at at.
    void symbolDropped(const QString& key, QPointF at);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;

  private:
    struct Pending {
        HostCommand::Kind kind;
        SymbolFile::Definition symbol;
        std::optional<QPointF> start;
    };
    std::shared_ptr<PlacedSymbol> Place(const std::string& path, QPointF at);
    void Finish(const Pending& done, QPointF at);
    QSvgRenderer* Renderer(const SymbolFile::Definition& symbol);

    std::shared_ptr<Drawing> m_drawing;
    std::optional<Pending> m_pending;
    std::optional<QPointF> m_pointer;  // over the canvas, while a placement waits
    // Held weakly: a symbol of a closed drawing drops out, and a new symbol at
    // the same address is not taken for it.
    struct End {
        std::weak_ptr<PlacedSymbol> symbol;
        QPointF at;
    };
    std::unordered_map<const PlacedSymbol*, End> m_connectorEnds;
    QHash<QString, QSvgRenderer*> m_renderers;
};

}  // namespace symlib::gui
