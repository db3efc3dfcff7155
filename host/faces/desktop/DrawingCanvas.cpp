/*
 * Shows the first sheet of a drawing and lets symbols be placed, selected and removed with the
 * mouse or the keys. A placement lives in m_pending from BeginPlacement until Finish or
 * CancelPlacement; clicks and the Enter key both go through ClickAt, which hands a copy of it to
 * Finish, and Place then puts the symbol on the sheet. A connector takes two clicks, the first
 * kept as the pending start. Placements and removals are pushed on m_undo as SheetChange commands,
 * which hold the symbol so that it can come back. Painting reads this same state, so a method that
 * changes it calls update.
 */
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
#include <QUndoCommand>
#include <cmath>

#include "QtWidgets.h"

namespace symlib::gui {

namespace {
constexpr qreal kSymbolSide = 64;  // pixels a symbol takes on the canvas
constexpr qreal kLargeStep = 5;    // grid steps an arrow moves with Shift

// A symbol put on or taken off a sheet. A placement has happened when it
// is pushed, so its first redo does nothing; a removal happens on its first.
class SheetChange : public QUndoCommand {
  public:
    SheetChange(std::shared_ptr<SymbolCollection> sheet, std::shared_ptr<PlacedSymbol> symbol,
                bool adds, const QString& text)
        : QUndoCommand(text), m_sheet(std::move(sheet)), m_symbol(std::move(symbol)), m_adds(adds) {
        // A placed symbol is taken to be the last of the sheet: with three symbols after the
        // placement the index is 2. The symbol must be on the sheet already, since an empty sheet
        // would make the subtraction wrap.
        if (adds) m_index = m_sheet->Symbols().size() - 1;
    }
    // QUndoStack calls this from push as well as on a real redo, and m_first tells the two apart.
    // Without it a new placement would be put on the sheet twice.
    void redo() override {
        if (m_first && m_adds) {
            m_first = false;
            return;
        }
        m_first = false;
        Apply(m_adds);
    }
    void undo() override { Apply(!m_adds); }

  private:
    void Apply(bool add) {
        if (add) {
            m_sheet->Restore(m_symbol, m_index);
        } else if (const auto index = m_sheet->Remove(*m_symbol)) {
            // Remembers where the symbol stood, so that Restore puts it back at the same place in
            // the drawing order.
            m_index = *index;
        }
    }
    std::shared_ptr<SymbolCollection> m_sheet;
    std::shared_ptr<PlacedSymbol> m_symbol;
    bool m_adds;
    bool m_first = true;
    size_t m_index = 0;
};

// The nearest grid point, each axis on its own. With a step of 10, 37 would go to 40 and 32 to 30.
QPointF Snapped(QPointF at) {
    return QPointF(std::round(at.x() / DrawingCanvas::kGridStep) * DrawingCanvas::kGridStep,
                   std::round(at.y() / DrawingCanvas::kGridStep) * DrawingCanvas::kGridStep);
}
}  // namespace

DrawingCanvas::DrawingCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("DrawingCanvas");
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
    // Moves arrive without a button held, which the ghost and the rubber line need to follow the
    // pointer.
    setMouseTracking(true);
    setAcceptDrops(true);
    // The index changes on push, undo and redo alike, so this one connection repaints after each
    // of them.
    connect(&m_undo, &QUndoStack::indexChanged, this, [this] { update(); });
}

DrawingCanvas::~DrawingCanvas() { qDeleteAll(m_renderers); }

void DrawingCanvas::SetDrawing(std::shared_ptr<Drawing> drawing) {
    m_drawing = std::move(drawing);
    CancelPlacement();
    // The commands hold sheets and symbols of the previous drawing; left in place, an undo would
    // change a drawing that is no longer shown.
    m_undo.clear();
    m_selected.reset();
    update();
}

// Returns a copy of the list, so a caller can go through it while the sheet changes. It is empty
// without a drawing, for a closed one and for one without sheets.
std::vector<std::shared_ptr<PlacedSymbol>> DrawingCanvas::Symbols() const {
    if (!m_drawing || m_drawing->IsClosed()) return {};
    const auto& sheets = m_drawing->SheetsOfDrawing()->Sheets();
    if (sheets.empty()) return {};
    return sheets.front()->SymbolsOfSheet()->Symbols();
}

// The map's key is a bare address, which a new symbol may get after an old one is freed. The weak
// pointer has to lead to this very symbol, or the end belongs to one that is gone.
std::optional<QPointF> DrawingCanvas::ConnectorEnd(const PlacedSymbol& symbol) const {
    auto it = m_connectorEnds.find(&symbol);
    if (it == m_connectorEnds.end() || it->second.symbol.lock().get() != &symbol)
        return std::nullopt;
    return it->second.at;
}

// An end is forgotten only when its symbol is freed, not when it is taken off the sheet. A removed
// connector held by the undo stack therefore gets its line back on undo.
void DrawingCanvas::SetConnectorEnd(const std::shared_ptr<PlacedSymbol>& symbol, QPointF end) {
    if (!symbol) return;
    // Forget the ends of symbols that are gone.
    for (auto it = m_connectorEnds.begin(); it != m_connectorEnds.end();)
        it = it->second.symbol.expired() ? m_connectorEnds.erase(it) : std::next(it);
    m_connectorEnds[symbol.get()] = End{symbol, end};
}

void DrawingCanvas::BeginPlacement(HostCommand::Kind kind, const SymbolFile::Definition& symbol,
                                   bool repeat) {
    m_pending = Pending{kind, symbol, std::nullopt, repeat, {}};
    setCursor(Qt::CrossCursor);
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    // Without the pointer over the canvas there is no ghost yet, and the key cursor starts in the
    // middle: near 200, 150 on a canvas of 400 by 300, after snapping.
    m_pointer =
        underMouse() && rect().contains(pointer) ? std::optional<QPointF>(pointer) : std::nullopt;
    m_keyCursor = Snapped(m_pointer ? *m_pointer : QPointF(width() / 2.0, height() / 2.0));
    const QString name = QString::fromStdString(symbol.name);
    emit prompt(kind == HostCommand::Kind::CreateConnector
                    ? tr("Click where the connector %1 starts").arg(name)
                    : tr("Click where %1 goes").arg(name));
    update();
}

// For a connector the point is only its start, and the placement stays pending until a click gives
// the end. Anything else is placed at once, after a pending placement has been dropped.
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
    Finish(Pending{kind, symbol, std::nullopt, false, {}}, at);
}

void DrawingCanvas::CancelPlacement() {
    const bool was = m_pending.has_value();
    m_pending.reset();
    m_pointer.reset();
    m_keyCursor.reset();
    unsetCursor();
    // The empty prompt clears the message, and is sent only when a placement was pending, since
    // SetDrawing and PlaceAt also call this without one.
    if (was) emit prompt(QString());
    update();
}

SymbolOrientation DrawingCanvas::PendingOrientation() const {
    return m_pending ? m_pending->orientation : SymbolOrientation{};
}

// The one gate for Rotate, MirrorX and MirrorY: without a placement, or with a connector, which is
// given by its two ends, nothing changes.
void DrawingCanvas::Turn(const std::function<void(SymbolOrientation&)>& change) {
    if (!m_pending || m_pending->kind == HostCommand::Kind::CreateConnector) return;
    change(m_pending->orientation);
    update();
}

void DrawingCanvas::Rotate() {
    // Stays within 0 to 359: from 270 a quarter turn gives 360, which becomes 0.
    Turn([](SymbolOrientation& o) { o.rotation = (o.rotation + 90) % 360; });
}

void DrawingCanvas::MirrorX() {
    Turn([](SymbolOrientation& o) { o.mirrorX = !o.mirrorX; });
}

void DrawingCanvas::MirrorY() {
    Turn([](SymbolOrientation& o) { o.mirrorY = !o.mirrorY; });
}

std::optional<QPointF> DrawingCanvas::KeyCursor() const {
    return m_pending ? m_keyCursor : std::nullopt;
}

void DrawingCanvas::MoveKeyCursor(QPointF by) {
    if (!m_pending) return;
    QPointF at = (m_keyCursor ? *m_keyCursor : QPointF(width() / 2.0, height() / 2.0)) + by;
    // Keeps the cursor on the canvas: from x 3, a move of -20 gives -17 and ends at 0. Later steps
    // start from the clamped point, so they may run beside the grid.
    at.setX(std::clamp(at.x(), 0.0, static_cast<qreal>(width())));
    at.setY(std::clamp(at.y(), 0.0, static_cast<qreal>(height())));
    m_keyCursor = at;
    // The ghost follows the keys as it follows the pointer.
    m_pointer = at;
    update();
}

SymbolCollection* DrawingCanvas::SheetSymbols() const {
    if (!m_drawing || m_drawing->IsClosed()) return nullptr;
    const auto& sheets = m_drawing->SheetsOfDrawing()->Sheets();
    return sheets.empty() ? nullptr : sheets.front()->SymbolsOfSheet().get();
}

void DrawingCanvas::Select(const std::shared_ptr<PlacedSymbol>& symbol) {
    m_selected = symbol;
    update();
}

bool DrawingCanvas::RemoveSelected() {
    const auto symbol = m_selected.lock();
    if (!symbol || !m_drawing || m_drawing->IsClosed()) return false;
    const auto& sheets = m_drawing->SheetsOfDrawing()->Sheets();
    if (sheets.empty()) return false;
    const auto& sheet = sheets.front()->SymbolsOfSheet();
    const auto& held = sheet->Symbols();
    // The undo stack can keep a symbol alive after it has left the sheet, so a live selection does
    // not prove that it is still placed.
    if (std::find(held.begin(), held.end(), symbol) == held.end()) return false;
    // push runs the command's redo, and that is what takes the symbol off the sheet.
    m_undo.push(
        new SheetChange(sheet, symbol, false,
                        tr("Remove %1").arg(QString::fromStdString(symbol->Definition().name))));
    m_selected.reset();
    update();
    return true;
}

std::shared_ptr<PlacedSymbol> DrawingCanvas::SymbolAt(QPointF at) const {
    const auto symbols = Symbols();
    // Backwards, because later symbols are painted over earlier ones and the topmost should be
    // found first.
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) {
        const QPointF centre((*it)->X(), (*it)->Y());
        if (auto end = ConnectorEnd(**it)) {
            // Near the connector's line.
            const QLineF line(centre, *end);
            const QPointF d = line.p2() - line.p1();
            const qreal length2 = QPointF::dotProduct(d, d);
            // How far along the line the nearest point lies, from 0 at the start to 1 at the end.
            // For a line from 0, 0 to 100, 0, a click at 50, 4 gives 0.5 and a distance of 4, a
            // hit; one at 110, 0 is held to 1 and misses by 10. A line of no length uses its
            // start, which avoids dividing by zero.
            const qreal t =
                length2 > 0 ? std::clamp(QPointF::dotProduct(at - centre, d) / length2, 0.0, 1.0)
                            : 0;
            if (QLineF(at, centre + t * d).length() <= 5) return *it;
            // A connector is hit by its line alone, not by the square that other symbols have
            // around their position.
            continue;
        }
        if (QRectF(centre - QPointF(kSymbolSide / 2, kSymbolSide / 2),
                   QSizeF(kSymbolSide, kSymbolSide))
                .contains(at))
            return *it;
    }
    return nullptr;
}

std::optional<QPointF> DrawingCanvas::Ghost() const {
    if (!m_pending || m_pending->start) return std::nullopt;
    return m_pointer;
}

std::optional<QLineF> DrawingCanvas::RubberLine() const {
    if (!m_pending || !m_pending->start || !m_pointer) return std::nullopt;
    return QLineF(*m_pending->start, *m_pointer);
}

// Ends the placement before the symbol is added, so the handlers of the signals sent from Place
// find none pending. done must not refer to m_pending, which is reset here while done is still
// needed.
void DrawingCanvas::Finish(const Pending& done, QPointF at) {
    const bool again = m_keepPlacing || done.repeat;
    m_pending.reset();
    m_pointer.reset();
    unsetCursor();
    emit prompt(QString());
    std::shared_ptr<PlacedSymbol> placed;
    if (done.start) {
        // The connector stands on the sheet at its start; its end is kept by the canvas, and only
        // when the placement succeeded.
        if ((placed = Place(done, *done.start))) SetConnectorEnd(placed, at);
    } else {
        placed = Place(done, at);
    }
    if (placed && again) {
        // The same symbol, turned the same way, waits for the next click.
        BeginPlacement(done.kind, done.symbol, done.repeat);
        // BeginPlacement starts with a fresh orientation and looks up the mouse itself, so the
        // turn and the point just used are set after it. A failed placement does not get here and
        // is not repeated.
        m_pending->orientation = done.orientation;
        m_pointer = at;
        m_keyCursor = at;
    }
    update();
}

// Null when nothing was placed, and then no undo step is made. A drawing without sheets gets one
// first, which is not part of the undo step.
std::shared_ptr<PlacedSymbol> DrawingCanvas::Place(const Pending& done, QPointF at) {
    if (!m_drawing) return nullptr;
    auto& sheets = *m_drawing->SheetsOfDrawing();
    if (sheets.Sheets().empty()) sheets.Add("Sheet1");
    std::string file = done.symbol.path;
    std::shared_ptr<PlacedSymbol> placed;
    try {
        placed = std::dynamic_pointer_cast<PlacedSymbol>(
            sheets.Sheets().front()->Symbols()->AddFromFile(1, file, at.x(), at.y()));
    } catch (...) {
        // The failure is turned into a signal here, so that it does not leave through Qt's event
        // handling, from which Place is called.
        emit placementFailed(QString::fromStdString(CaughtFailure().description));
        return nullptr;
    }
    if (!placed) return nullptr;
    placed->SetOrientation(done.orientation);
    // Pushed only now that the symbol is on the sheet, because the command takes its index from
    // the list and skips its first redo.
    m_undo.push(new SheetChange(sheets.Sheets().front()->SymbolsOfSheet(), placed, true,
                                tr("Place %1").arg(QString::fromStdString(done.symbol.name))));
    emit symbolPlaced(QString::fromStdString(done.symbol.path));
    return placed;
}

void DrawingCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (!m_pending) {
        // A click on an empty spot finds no symbol and so clears the selection.
        if (event->button() == Qt::LeftButton) Select(SymbolAt(event->position()));
        return;
    }
    if (event->button() == Qt::RightButton) {
        CancelPlacement();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    ClickAt(event->position());
}

void DrawingCanvas::ClickAt(QPointF at) {
    if (!m_pending) return;
    m_keyCursor = at;
    if (m_pending->kind == HostCommand::Kind::CreateConnector && !m_pending->start) {
        m_pending->start = at;
        emit prompt(tr("Click where the connector %1 ends")
                        .arg(QString::fromStdString(m_pending->symbol.name)));
        update();
        return;
    }
    // A copy, because Finish resets m_pending and goes on reading what it was given.
    const Pending done = *m_pending;
    Finish(done, at);
}

void DrawingCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pending) return;
    m_pointer = event->position();
    // The arrow keys go on from where the mouse was last, without snapping to the grid.
    m_keyCursor = event->position();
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
    // Only the key and the point are reported; whoever receives the signal decides what is placed.
    emit symbolDropped(key, event->position());
}

void DrawingCanvas::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus frame and the key cursor are painted only with focus, so both focus events
    // repaint.
    update();
}

void DrawingCanvas::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// True when the key was used up; false lets keyPressEvent pass it on. Only meant to be called
// during a placement.
bool DrawingCanvas::PlacementKey(QKeyEvent* event) {
    const qreal step = kGridStep * ((event->modifiers() & Qt::ShiftModifier) ? kLargeStep : 1);
    switch (event->key()) {
        case Qt::Key_Escape:
            CancelPlacement();
            return true;
        case Qt::Key_Left:
            MoveKeyCursor({-step, 0});
            return true;
        case Qt::Key_Right:
            MoveKeyCursor({step, 0});
            return true;
        case Qt::Key_Up:
            MoveKeyCursor({0, -step});
            return true;
        case Qt::Key_Down:
            MoveKeyCursor({0, step});
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (m_keyCursor) ClickAt(*m_keyCursor);
            return true;
        case Qt::Key_R:
            Rotate();
            return true;
        case Qt::Key_X:
            MirrorX();
            return true;
        case Qt::Key_Y:
            MirrorY();
            return true;
        default:
            return false;
    }
}

void DrawingCanvas::keyPressEvent(QKeyEvent* event) {
    if (m_pending && PlacementKey(event)) return;
    // Delete and Backspace are used up only when a symbol was really removed; otherwise the key
    // goes on to QWidget.
    if (!m_pending && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        RemoveSelected())
        return;
    QWidget::keyPressEvent(event);
}

// Each path's picture is parsed once and kept until the canvas is destroyed. A picture that cannot
// be read is kept too, and PaintPicture draws a plain square for it.
QSvgRenderer* DrawingCanvas::Renderer(const SymbolFile::Definition& symbol) {
    const QString key = QString::fromStdString(symbol.path);
    if (auto it = m_renderers.find(key); it != m_renderers.end()) return it.value();
    auto* renderer = new QSvgRenderer(QByteArray::fromStdString(symbol.svg));
    m_renderers.insert(key, renderer);
    return renderer;
}

void DrawingCanvas::PaintPicture(QPainter& painter, const SymbolFile::Definition& symbol,
                                 QPointF at, const SymbolOrientation& orientation) {
    painter.save();
    // The calls act on the picture in reverse order: mirrored first, then turned, then moved. With
    // mirrorX and a rotation of 90, the right edge's middle at 32, 0 goes to -32, 0 and then to 0,
    // -32, the top. Another order would turn mirrored symbols the wrong way.
    painter.translate(at);
    painter.rotate(orientation.rotation);
    painter.scale(orientation.mirrorX ? -1 : 1, orientation.mirrorY ? -1 : 1);
    QSvgRenderer* renderer = Renderer(symbol);
    const QRectF box(-kSymbolSide / 2, -kSymbolSide / 2, kSymbolSide, kSymbolSide);
    if (renderer->isValid())
        renderer->render(&painter, box);
    else
        painter.drawRect(box);
    painter.restore();
}

void DrawingCanvas::PaintSymbol(QPainter& painter, const PlacedSymbol& symbol) {
    const auto& definition = symbol.Definition();
    const QPointF at(symbol.X(), symbol.Y());
    const QString name = QString::fromStdString(definition.name);
    const bool selected = Selected().get() == &symbol;
    if (auto end = ConnectorEnd(symbol)) {
        const QColor ink = selected ? palette().color(QPalette::Highlight) : QColor(20, 60, 140);
        painter.setPen(QPen(ink, selected ? 3 : 2));
        painter.drawLine(at, *end);
        painter.setBrush(ink);
        painter.drawEllipse(at, 3, 3);
        painter.drawEllipse(*end, 3, 3);
        painter.setBrush(Qt::NoBrush);
        painter.drawText((at + *end) / 2 + QPointF(4, -4), name);
        return;
    }
    PaintPicture(painter, definition, at, symbol.Orientation());
    const QRectF box(at.x() - kSymbolSide / 2, at.y() - kSymbolSide / 2, kSymbolSide, kSymbolSide);
    if (selected) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5, Qt::DashLine));
        painter.drawRect(box.adjusted(-3, -3, 3, 3));
    }
    painter.setPen(Qt::black);
    // The name's box is 144 wide and centred under the picture: for a symbol at 200, 150 it starts
    // at 128, 184. Longer names thus have 40 pixels more on either side than the symbol.
    painter.drawText(QRectF(box.left() - 40, box.bottom() + 2, box.width() + 80, 18),
                     Qt::AlignHCenter | Qt::AlignTop, name);
}

void DrawingCanvas::PaintPending(QPainter& painter) {
    if (m_pending && m_pending->start) {
        painter.setPen(QPen(QColor(20, 60, 140), 1, Qt::DashLine));
        painter.drawEllipse(*m_pending->start, 4, 4);
        if (auto line = RubberLine()) painter.drawLine(*line);
    }
    // Ghost is empty without a placement and once a connector has its start, so m_pending can be
    // read inside, and the ghost and the rubber line are not drawn together.
    if (auto ghost = Ghost()) {
        painter.setOpacity(0.45);
        if (m_pending->kind == HostCommand::Kind::CreateConnector) {
            painter.setPen(QPen(QColor(20, 60, 140), 2));
            painter.drawEllipse(*ghost, 4, 4);
        } else {
            PaintPicture(painter, m_pending->symbol, *ghost, m_pending->orientation);
        }
        painter.setOpacity(1);
    }
    // The keyboard cursor: a cross where Enter clicks, while the keys reach it.
    if (auto cursor = KeyCursor(); cursor && hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawLine(*cursor - QPointF(10, 0), *cursor + QPointF(10, 0));
        painter.drawLine(*cursor - QPointF(0, 10), *cursor + QPointF(0, 10));
        painter.drawEllipse(*cursor, 5, 5);
    }
}

void DrawingCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);

    // The sheet's grid.
    painter.setPen(QColor(232, 236, 242));
    const int step = static_cast<int>(kGridStep);
    for (int x = 0; x < width(); x += step) painter.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += step) painter.drawLine(0, y, width(), y);
    if (hasFocus()) {
        // The focus frame: the keys reach the canvas.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    if (!m_drawing) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter, tr("No drawing"));
        return;
    }
    QFont label = font();
    label.setPointSizeF(label.pointSizeF() * 0.85);
    painter.setFont(label);
    // Painted in the sheet's order, later ones on top, which SymbolAt relies on. The pending
    // placement comes last so that no symbol covers it.
    for (const auto& symbol : Symbols()) PaintSymbol(painter, *symbol);
    PaintPending(painter);
}

}  // namespace symlib::gui
