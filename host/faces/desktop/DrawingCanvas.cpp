#include "host/faces/desktop/DrawingCanvas.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

#include "QtWidgets.h"

namespace symlib::gui {

namespace {
constexpr qreal kSymbolSide = 64;  // pixels a symbol takes on the canvas
}

DrawingCanvas::DrawingCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("DrawingCanvas");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
    setMouseTracking(true);
    setAcceptDrops(true);
}

DrawingCanvas::~DrawingCanvas() { qDeleteAll(m_renderers); }

void DrawingCanvas::SetDrawing(std::shared_ptr<Drawing> drawing) {
    m_drawing = std::move(drawing);
    CancelPlacement();
    update();
}

std::vector<std::shared_ptr<PlacedSymbol>> DrawingCanvas::Symbols() const {
    if (!m_drawing || m_drawing->IsClosed()) return {};
    const auto& sheets = m_drawing->SheetsOfDrawing()->Sheets();
    if (sheets.empty()) return {};
    return sheets.front()->SymbolsOfSheet()->Symbols();
}

std::optional<QPointF> DrawingCanvas::ConnectorEnd(const PlacedSymbol& symbol) const {
    auto it = m_connectorEnds.find(&symbol);
    if (it == m_connectorEnds.end() || it->second.symbol.lock().get() != &symbol)
        return std::nullopt;
    return it->second.at;
}

void DrawingCanvas::SetConnectorEnd(const std::shared_ptr<PlacedSymbol>& symbol, QPointF end) {
    if (!symbol) return;
    // Forget the ends of symbols that are gone.
    for (auto it = m_connectorEnds.begin(); it != m_connectorEnds.end();)
        it = it->second.symbol.expired() ? m_connectorEnds.erase(it) : std::next(it);
    m_connectorEnds[symbol.get()] = End{symbol, end};
}

void DrawingCanvas::BeginPlacement(HostCommand::Kind kind, const SymbolFile::Definition& symbol) {
    m_pending = Pending{kind, symbol, std::nullopt};
    setCursor(Qt::CrossCursor);
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    m_pointer =
        underMouse() && rect().contains(pointer) ? std::optional<QPointF>(pointer) : std::nullopt;
    const QString name = QString::fromStdString(symbol.name);
    emit prompt(kind == HostCommand::Kind::CreateConnector
                    ? tr("Click where the connector %1 starts").arg(name)
                    : tr("Click where %1 goes").arg(name));
    update();
}

void DrawingCanvas::PlaceAt(HostCommand::Kind kind, const SymbolFile::Definition& symbol,
                            QPointF at) {
    if (kind == HostCommand::Kind::CreateConnector) {
        BeginPlacement(kind, symbol);
        m_pending->start = at;
        m_pointer = at;
        emit prompt(
            tr("Click where the connector %1 ends").arg(QString::fromStdString(symbol.name)));
        update();
        return;
    }
    CancelPlacement();
    Finish(Pending{kind, symbol, std::nullopt}, at);
}

void DrawingCanvas::CancelPlacement() {
    const bool was = m_pending.has_value();
    m_pending.reset();
    m_pointer.reset();
    unsetCursor();
    if (was) emit prompt(QString());
    update();
}

std::optional<QPointF> DrawingCanvas::Ghost() const {
    if (!m_pending || m_pending->start) return std::nullopt;
    return m_pointer;
}

std::optional<QLineF> DrawingCanvas::RubberLine() const {
    if (!m_pending || !m_pending->start || !m_pointer) return std::nullopt;
    return QLineF(*m_pending->start, *m_pointer);
}

void DrawingCanvas::Finish(const Pending& done, QPointF at) {
    m_pending.reset();
    m_pointer.reset();
    unsetCursor();
    emit prompt(QString());
    if (done.start) {
        if (auto placed = Place(done.symbol.path, *done.start)) SetConnectorEnd(placed, at);
    } else {
        Place(done.symbol.path, at);
    }
    update();
}

std::shared_ptr<PlacedSymbol> DrawingCanvas::Place(const std::string& path, QPointF at) {
    if (!m_drawing) return nullptr;
    auto& sheets = *m_drawing->SheetsOfDrawing();
    if (sheets.Sheets().empty()) sheets.Add("Sheet1");
    std::string file = path;
    try {
        auto placed = sheets.Sheets().front()->Symbols()->AddFromFile(1, file, at.x(), at.y());
        emit symbolPlaced(QString::fromStdString(path));
        return std::dynamic_pointer_cast<PlacedSymbol>(placed);
    } catch (...) {
        emit placementFailed(QString::fromStdString(CaughtFailure().description));
        return nullptr;
    }
}

void DrawingCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (!m_pending) return;
    if (event->button() == Qt::RightButton) {
        CancelPlacement();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (m_pending->kind == HostCommand::Kind::CreateConnector && !m_pending->start) {
        m_pending->start = at;
        emit prompt(tr("Click where the connector %1 ends")
                        .arg(QString::fromStdString(m_pending->symbol.name)));
        update();
        return;
    }
    const Pending done = *m_pending;
    Finish(done, at);
}

void DrawingCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pending) return;
    m_pointer = event->position();
    update();
}

void DrawingCanvas::leaveEvent(QEvent*) {
    if (!m_pointer) return;
    // A connector keeps its rubber line to the last point inside.
    if (!m_pending || !m_pending->start) m_pointer.reset();
    update();
}

void DrawingCanvas::dragEnterEvent(QDragEnterEvent* event) {
    if (!SymbolListWidget::DraggedSymbol(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DrawingCanvas::dragMoveEvent(QDragMoveEvent* event) {
    if (!SymbolListWidget::DraggedSymbol(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DrawingCanvas::dropEvent(QDropEvent* event) {
    const QString key = SymbolListWidget::DraggedSymbol(event->mimeData());
    if (key.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit symbolDropped(key, event->position());
}

void DrawingCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_pending) {
        CancelPlacement();
        return;
    }
    QWidget::keyPressEvent(event);
}

QSvgRenderer* DrawingCanvas::Renderer(const SymbolFile::Definition& symbol) {
    const QString key = QString::fromStdString(symbol.path);
    if (auto it = m_renderers.find(key); it != m_renderers.end()) return it.value();
    auto* renderer = new QSvgRenderer(QByteArray::fromStdString(symbol.svg));
    m_renderers.insert(key, renderer);
    return renderer;
}

void DrawingCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);

    // The sheet's grid.
    painter.setPen(QColor(232, 236, 242));
    for (int x = 0; x < width(); x += 20) painter.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += 20) painter.drawLine(0, y, width(), y);
    if (!m_drawing) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter, tr("No drawing"));
        return;
    }

    QFont label = font();
    label.setPointSizeF(label.pointSizeF() * 0.85);
    painter.setFont(label);
    for (const auto& symbol : Symbols()) {
        const auto& definition = symbol->Definition();
        const QPointF at(symbol->X(), symbol->Y());
        const QString name = QString::fromStdString(definition.name);
        if (auto end = ConnectorEnd(*symbol)) {
            painter.setPen(QPen(QColor(20, 60, 140), 2));
            painter.drawLine(at, *end);
            painter.setBrush(QColor(20, 60, 140));
            painter.drawEllipse(at, 3, 3);
            painter.drawEllipse(*end, 3, 3);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QColor(20, 60, 140));
            painter.drawText((at + *end) / 2 + QPointF(4, -4), name);
            continue;
        }
        QSvgRenderer* renderer = Renderer(definition);
        const QRectF box(at.x() - kSymbolSide / 2, at.y() - kSymbolSide / 2, kSymbolSide,
                         kSymbolSide);
        if (renderer->isValid())
            renderer->render(&painter, box);
        else
            painter.drawRect(box);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(box.left() - 40, box.bottom() + 2, box.width() + 80, 18),
                         Qt::AlignHCenter | Qt::AlignTop, name);
    }

    if (m_pending && m_pending->start) {
        painter.setPen(QPen(QColor(20, 60, 140), 1, Qt::DashLine));
        painter.drawEllipse(*m_pending->start, 4, 4);
        if (auto line = RubberLine()) painter.drawLine(*line);
    }
    if (auto ghost = Ghost()) {
        painter.setOpacity(0.45);
        if (m_pending->kind == HostCommand::Kind::CreateConnector) {
            painter.setPen(QPen(QColor(20, 60, 140), 2));
            painter.drawEllipse(*ghost, 4, 4);
        } else {
            QSvgRenderer* renderer = Renderer(m_pending->symbol);
            const QRectF box(ghost->x() - kSymbolSide / 2, ghost->y() - kSymbolSide / 2,
                             kSymbolSide, kSymbolSide);
            if (renderer->isValid())
                renderer->render(&painter, box);
            else
                painter.drawRect(box);
        }
        painter.setOpacity(1);
    }
}

}  // namespace symlib::gui
