#pragma once
// The drawing canvas: shows the symbols placed in the first sheet of the
// active drawing and carries out the placement commands the panel asks the
// host to run. "QX380DragDrop.PlaceSymbol" places its symbol at the next
// click; "QX380Connector.ctlCreateConnector" draws a connector from the
// next click to the one after it. Escape or a right click cancels.

#include <QHash>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>
#include <unordered_map>

#include "HostCommand.h"
#include "HostObjects.h"
#include "SymbolFile.h"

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
    bool IsPlacing() const { return m_pending.has_value(); }
    void CancelPlacement();

    QSize sizeHint() const override { return QSize(720, 560); }

signals:
    // What the canvas asks of the user, for the status bar ("" when idle).
    void prompt(const QString& text);
    // A placement failed (the symbol could not be added to the sheet).
    void placementFailed(const QString& description);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    struct Pending {
        HostCommand::Kind kind;
        SymbolFile::Definition symbol;
        std::optional<QPointF> start;
    };
    std::shared_ptr<PlacedSymbol> Place(const std::string& path, QPointF at);
    QSvgRenderer* Renderer(const SymbolFile::Definition& symbol);

    std::shared_ptr<Drawing> m_drawing;
    std::optional<Pending> m_pending;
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
