/*
 * Builds one status sentence from an error record. The record's procedure is looked up in a table
 * of deeds, and its description becomes the reason after the colon. A description in the symbol
 * reader's own form is first split, so that its path supplies the symbol's name and only the rest
 * stays as the reason. Separators are evened out after that split.
 */
#include "host/faces/desktop/StatusWords.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <array>
#include <string_view>

namespace symlib::gui {

namespace {

// What a procedure was doing for the user; %1 is the symbol's name where the
// deed is about one symbol.
struct Deed {
    std::string_view procedure;
    const char* words;
};

// Procedures are compared whole and case-sensitively. The words are only marked for translation
// here; StatusWords translates them at lookup, under the same "StatusWords" context, which has to
// stay equal in both places.
constexpr std::array kDeeds{
    Deed{"ctlSymbolLibrary::GetSymbolBehaviour",
         QT_TRANSLATE_NOOP("StatusWords", "Cannot place %1")},
    Deed{"ctlSymbolLibrary::KLListView1_MouseUp",
         QT_TRANSLATE_NOOP("StatusWords", "Cannot place %1")},
    Deed{"Place symbol", QT_TRANSLATE_NOOP("StatusWords", "Cannot place %1")},
    Deed{"Symbol search", QT_TRANSLATE_NOOP("StatusWords", "Cannot place %1")},
    Deed{"Convert drawing", QT_TRANSLATE_NOOP("StatusWords", "Cannot convert %1")},
    Deed{"OpenWorkspace", QT_TRANSLATE_NOOP("StatusWords", "Could not open the workspace")},
    Deed{"OpenTeamWorkspace", QT_TRANSLATE_NOOP("StatusWords", "Could not open the workspace")},
    Deed{"CloseWorkspace", QT_TRANSLATE_NOOP("StatusWords", "Could not close the workspace")},
    Deed{"DeliverTeamUpdate",
         QT_TRANSLATE_NOOP("StatusWords", "Could not take the library's update")},
};

// A symbol file's own words: "PATH" is not a symbol file: REASON.
const QRegularExpression& NotASymbolFile() {
    // The dot also matches line breaks, so a reason of several lines is captured to its end.
    static const QRegularExpression pattern(
        QString::fromLatin1("^\"([^\"]*)\" is not a symbol file: (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Backslashes become slashes first, so the folder is split off on every system. Only the last
// suffix goes: "Pumps\Gear.v2.sym" gives "Gear.v2".
QString NameOfPath(QString path) {
    return QFileInfo(path.replace(QLatin1Char('\\'), QLatin1Char('/'))).completeBaseName();
}

}  // namespace

QString OneSeparator(const QString& text) {
    static const QRegularExpression quoted(QString::fromLatin1("\"([^\"]*)\""));
    QString out;
    qsizetype from = 0;
    for (auto it = quoted.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        QString inside = match.captured(1);
        // "/w\Pumps/A.sym" becomes "/w/Pumps/A.sym", while "Pumps\A.sym", with one kind of
        // separator, stays as it is.
        const bool mixed = inside.contains(QLatin1Char('/')) && inside.contains(QLatin1Char('\\'));
        if (mixed || (inside.startsWith(QLatin1Char('/')) && inside.contains(QLatin1Char('\\'))))
            inside.replace(QLatin1Char('\\'), QLatin1Char('/'));
        out += text.mid(from, match.capturedStart() - from);
        out += QLatin1Char('"') + inside + QLatin1Char('"');
        from = match.capturedEnd();
    }
    // The text after the last quoted part, or the whole text when nothing is quoted.
    return out + text.mid(from);
}

QString StatusWords(const ErrorLogRecord& record) {
    QString reason = QString::fromStdString(record.description).trimmed();
    // Stands in for %1 when the description names no symbol file.
    QString name = QCoreApplication::translate("StatusWords", "the symbol");
    if (const auto match = NotASymbolFile().match(reason); match.hasMatch()) {
        name = NameOfPath(match.captured(1));
        reason = match.captured(2);
    }
    reason = OneSeparator(reason);
    for (const Deed& deed : kDeeds) {
        if (deed.procedure != record.procedure) continue;
        QString words = QCoreApplication::translate("StatusWords", deed.words);
        // arg is called only where there is a %1 to fill, as Qt warns otherwise. The reason is
        // appended instead, so percent signs in it stay untouched.
        if (words.contains(QLatin1String("%1"))) words = words.arg(name);
        return reason.isEmpty() ? words : words + QStringLiteral(": ") + reason;
    }
    // A procedure without a deed shows its reason alone.
    return reason;
}

}  // namespace symlib::gui
