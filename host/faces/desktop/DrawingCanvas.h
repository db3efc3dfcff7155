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
//
// While a placement waits, R turns the ghost by 90 degrees clockwise, X
// mirrors it left to right and Y top to bottom; the symbol placed keeps that
// orientation (its PlacedSymbol records it). With the focus on the canvas a
// keyboard cursor shows: the arrows move it by a grid step (with Shift by
// five), Enter or Space clicks there. In "keep placing" mode (or for a
// placement armed with Shift) the same symbol is armed again after each
// placement, until Esc. Placements and removals go on an undo stack; a click
// on a placed symbol selects it, Delete removes it.

#include <QHash>
#include <QLineF>
#include <QPoint>
#include <QUndoStack>
#include <QWidget>
#include <functional>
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

    // Waits for the clicks that place the symbol; with repeat, the symbol is
    // armed again after each placement until the placement is cancelled.
    void BeginPlacement(HostCommand::Kind kind, const SymbolFile::Definition& symbol,
                        bool repeat = false);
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

    // Keep placing: every placement is armed again after it (until Esc).
    void SetKeepPlacing(bool on) { m_keepPlacing = on; }
    bool KeepPlacing() const { return m_keepPlacing; }
    // Whether the waiting placement is armed again after it is placed.
    bool Repeats() const { return m_pending && (m_keepPlacing || m_pending->repeat); }

    // The orientation the waiting placement gets (the ghost shows it).
    SymbolOrientation PendingOrientation() const;
    // Turn the waiting placement; nothing when none waits.
    void Rotate();
    void MirrorX();
    void MirrorY();

    // The keyboard cursor: where Enter or Space clicks; none when no
    // placement waits.
    std::optional<QPointF> KeyCursor() const;
    // The grid step the arrows move the cursor by (Shift: five steps).
    static constexpr qreal kGridStep = 20;

    // The placed symbol selected by a click; none.
    std::shared_ptr<PlacedSymbol> Selected() const { return m_selected.lock(); }
    void Select(const std::shared_ptr<PlacedSymbol>& symbol);
    // Takes the selected symbol off the drawing (undoable); false when none.
    bool RemoveSelected();
    // The placed symbol under at (the topmost); none.
    std::shared_ptr<PlacedSymbol> SymbolAt(QPointF at) const;
    // Placements and removals of the drawing shown; emptied with a new drawing.
    QUndoStack& UndoStack() { return m_undo; }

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
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

  private:
    struct Pending {
        HostCommand::Kind kind;
        SymbolFile::Definition symbol;
        std::optional<QPointF> start;
        bool repeat = false;
        SymbolOrientation orientation;
    };
    std::shared_ptr<PlacedSymbol> Place(const Pending& done, QPointF at);
    void Finish(const Pending& done, QPointF at);
    // A click of the placement at at: a connector's first click, or the end.
    void ClickAt(QPointF at);
    // The keys of a waiting placement; false when key means nothing to it.
    bool PlacementKey(QKeyEvent* event);
    void MoveKeyCursor(QPointF by);
    void Turn(const std::function<void(SymbolOrientation&)>& change);
    SymbolCollection* SheetSymbols() const;
    QSvgRenderer* Renderer(const SymbolFile::Definition& symbol);
    void PaintSymbol(QPainter& painter, const PlacedSymbol& symbol);
    void PaintPicture(QPainter& painter, const SymbolFile::Definition& symbol, QPointF at,
                      const SymbolOrientation& orientation);
    void PaintPending(QPainter& painter);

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
    bool m_keepPlacing = false;
    std::optional<QPointF> m_keyCursor;  // while a placement waits
    std::weak_ptr<PlacedSymbol> m_selected;
    QUndoStack m_undo;
};

}  // namespace symlib::gui
