#include "host/faces/desktop/FaceLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>
#include <vector>

namespace symlib::gui {

namespace {

// The catalogues installed now, owned here so that a later Install can
// take them off the application again.
std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

// Loads name (without ".qm") from the first folder that has it and
// installs it; false when no folder has it or it is no catalogue.
bool InstallCatalogue(const QString& name, const QStringList& folders) {
    for (const QString& folder : folders) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(name, folder)) continue;
        if (!QCoreApplication::installTranslator(translator.get())) return false;
        Installed().push_back(std::move(translator));
        return true;
    }
    return false;
}

}  // namespace

const QStringList& FaceLanguage::Known() {
    static const QStringList known{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"),
                                   QStringLiteral("ja")};
    return known;
}

QString FaceLanguage::Among(const QStringList& uiLanguages) {
    for (const QString& tag : uiLanguages) {
        const QString language =
            tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (Known().contains(language)) return language;
    }
    return QStringLiteral("en");
}

QString FaceLanguage::FromLocale() { return Among(QLocale::system().uiLanguages()); }

QStringList FaceLanguage::Folders() {
    const QString program = QCoreApplication::applicationDirPath();
    return {QDir(program).filePath(QStringLiteral("translations")),
            QDir(program).filePath(QStringLiteral("../share/symlib/translations"))};
}

bool FaceLanguage::Install(const QString& language, const QStringList& folders) {
    for (const auto& translator : Installed()) QCoreApplication::removeTranslator(translator.get());
    Installed().clear();
    const QString chosen = Known().contains(language) ? language : QStringLiteral("en");
    // Installed later is asked first: the language's words, then the
    // English plurals for what it lacks.
    InstallCatalogue(QStringLiteral("symlib_desktop_en"), folders);
    if (chosen == QLatin1String("en")) return true;
    const bool found = InstallCatalogue(QStringLiteral("symlib_desktop_") + chosen, folders);
    if (found)
        InstallCatalogue(QStringLiteral("qtbase_") + chosen,
                         {QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
    return found;
}

}  // namespace symlib::gui
