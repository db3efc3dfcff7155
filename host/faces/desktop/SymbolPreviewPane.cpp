/*
 * Shows the selected symbol's drawing, a heading and lines of detail. ShowSymbol reads the symbol
 * through the shared previews, hands the result to the drawing view, picks the heading and then
 * builds one of two sets of lines, depending on whether the file could be read. The line helpers
 * work from m_key, so it has to be set before they are called. The visible lines shorten the
 * folder to its path below the root, while the tooltip and the accessible description give it in
 * full.
 */
#include "host/faces/desktop/SymbolPreviewPane.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "host/faces/desktop/SymbolDrawingView.h"

namespace symlib::gui {

namespace {
constexpr int kConnectorKind = 3;
}  // namespace

// Only a reference to previews is kept, so it has to outlive the pane.
SymbolPreviewPane::SymbolPreviewPane(SymbolPreviews& previews, QWidget* parent)
    : QFrame(parent), m_previews(previews) {
    setObjectName("SymbolPreviewPane");
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    m_drawing = new SymbolDrawingView(this);
    m_drawing->setMinimumHeight(80);
    // Spare height is shared 3 to 2 between the drawing and the details.
    column->addWidget(m_drawing, 3);
    m_title = new QLabel(this);
    m_title->setObjectName("SymbolPreviewTitle");
    // Names and descriptions come from symbol files, so a "<" in them has to show as a character
    // and not be taken for markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    column->addWidget(m_title);
    m_details = new QLabel(this);
    m_details->setObjectName("SymbolPreviewDetails");
    m_details->setTextFormat(Qt::PlainText);
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The lines scroll rather than being cut when the pane is low.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("SymbolPreviewDetailsArea");
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Without a horizontal bar, and with the label resized to the area, long lines wrap at the
    // pane's width.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMinimumHeight(m_details->fontMetrics().lineSpacing() * 2);
    m_scroll->setWidget(m_details);
    column->addWidget(m_scroll, 2);
    setAccessibleName(tr("Symbol preview"));
    // Fills in the state without a symbol; it comes last because it writes to the widgets made
    // above.
    ShowSymbol(QString(), QString());
}

void SymbolPreviewPane::ShowSymbol(const QString& key, const QString& caption) {
    m_key = key;
    if (key.isEmpty()) {
        m_drawing->Clear();
        m_title->setText(tr("No symbol selected"));
        // Empty lists also clear the tooltips and the accessible description of the previous
        // symbol.
        ShowLines({}, {});
        return;
    }
    // A copy: the previews' reference holds only until their next read.
    const SymbolPreviews::Source source = m_previews.Describe(key);
    const bool broken = m_previews.IsBroken(key);
    m_drawing->Show(source, broken);
    QString heading = caption;
    // The list names a symbol by its file; the pane leads with the symbol's
    // own name, unless the list's name is another (an instrument's).
    const bool listNameIsFile =
        caption == QFileInfo(SymbolPreviews::FileName(key)).completeBaseName();
    // For "Valve.sym" with the name "Gate valve", the caption "Valve" is just the file's stem, so
    // the heading becomes "Gate valve". A caption such as "PU-101" differs from the stem and
    // stays.
    if (source.ok && !source.name.isEmpty() && (listNameIsFile || caption.isEmpty()))
        heading = source.name;
    // The last resort, when neither a caption nor a readable name is there.
    if (heading.isEmpty()) heading = SymbolPreviews::FileName(key);
    m_title->setText(heading);
    QStringList lines = source.ok ? GoodLines(source, caption, heading) : BrokenLines(source);
    // The same lines with the folder's full path in place of the short one.
    QStringList fullLines = lines;
    const QStringList shortWhere = WhereLines(false);
    // The folder line is found by its text, since the number of lines before it varies. This
    // relies on GoodLines and BrokenLines both adding WhereLines(false) unchanged.
    const int at = static_cast<int>(lines.indexOf(shortWhere.back()));
    if (at >= 0) fullLines[at] = WhereLines(true).back();
    ShowLines(lines, fullLines);
    m_drawing->setAccessibleName(heading);
}

QStringList SymbolPreviewPane::GoodLines(const SymbolPreviews::Source& source,
                                         const QString& caption, const QString& heading) const {
    QStringList lines;
    // The name gets a line of its own only when the heading shows something else, as with an
    // instrument listed under another name.
    if (!source.name.isEmpty() && source.name != heading)
        lines << tr("Name: %1").arg(source.name);
    else if (!caption.isEmpty() && caption != heading &&
             caption != QFileInfo(SymbolPreviews::FileName(m_key)).completeBaseName())
        lines << tr("Listed as: %1").arg(caption);
    if (!source.description.isEmpty()) lines << source.description;
    lines << WhereLines(false);
    lines << (source.kind == kConnectorKind ? tr("Kind: %1 (connector)").arg(source.kind)
                                            : tr("Kind: %1").arg(source.kind));
    QStringList names;
    // An unnamed point is listed too, so the line accounts for each point, in the order of
    // source.points.
    for (const auto& point : source.points)
        names << (point.name.isEmpty() ? tr("(unnamed)") : point.name);
    lines << (names.isEmpty() ? tr("Connection points: none")
                              : tr("Connection points: %1").arg(names.join(QStringLiteral(", "))));
    return lines;
}

QStringList SymbolPreviewPane::BrokenLines(const SymbolPreviews::Source& source) const {
    QStringList lines;
    // Without a reader nothing is known of the file but where it is.
    if (!source.reason.isEmpty()) lines << tr("Cannot be placed: %1").arg(source.reason);
    lines << WhereLines(false);
    return lines;
}

// The folder has to stay the last line: ShowSymbol takes it with back() to swap the short path for
// the full one.
QStringList SymbolPreviewPane::WhereLines(bool full) const {
    return {tr("File: %1").arg(SymbolPreviews::FileName(m_key)),
            tr("Folder: %1").arg(FolderShown(full))};
}

QString SymbolPreviewPane::FolderShown(bool full) const {
    const QString folder = SymbolPreviews::FolderOf(m_key);
    if (full || m_root.isEmpty()) return QDir::toNativeSeparators(folder);
    // With the root "/w/lib", "/w/lib/Pumps/Gear" gives "Pumps/Gear", and "/w/other" gives
    // "../other" and so keeps its full path. Testing for "../" with its slash lets a folder named
    // "..old" count as inside. An absolute result occurs on Windows when the two are on different
    // drives.
    const QString below = QDir(m_root).relativeFilePath(folder);
    // A folder outside the root keeps its full path; the root itself its name.
    if (below == QLatin1String("..") || below.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(below))
        return QDir::toNativeSeparators(folder);
    // cleanPath drops a trailing slash, without which fileName would be empty: "/w/lib/" gives
    // "lib".
    if (below.isEmpty() || below == QLatin1String("."))
        return QDir::toNativeSeparators(QFileInfo(QDir::cleanPath(m_root)).fileName());
    return QDir::toNativeSeparators(below);
}

void SymbolPreviewPane::ShowLines(const QStringList& lines, const QStringList& fullLines) {
    m_details->setText(lines.join(QLatin1Char('\n')));
    const QString whole = fullLines.join(QLatin1Char('\n'));
    m_details->setToolTip(whole);
    m_details->setAccessibleDescription(whole);
    // Set on the scroll area as well, so the tooltip does not depend on the pointer being over the
    // label.
    m_scroll->setToolTip(whole);
}

}  // namespace symlib::gui
