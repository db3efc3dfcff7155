#pragma once
// The language the desktop face speaks: English, the words in its source,
// or German, French or Japanese from the catalogues symlib_desktop_XX.qm
// that the build makes from translations/*.ts. The English catalogue holds
// only the plural forms ("1 symbol", "5 symbols").
//
// The words that are the panel's own (its labels, commands and messages)
// are not in these catalogues: they stay as the panel says them.

#include <QString>
#include <QStringList>
#include <string>

class QTranslator;

namespace symlib::gui {

class FaceLanguage {
  public:
    // The languages a catalogue is made for, as --language names them:
    // "en", "de", "fr", "ja".
    static const QStringList& Known();

    // The first of uiLanguages ("de-AT", "fr", "ja_JP") whose language is
    // known; "en" when none is ("C", "pt-BR" and an empty list give "en").
    static QString Among(const QStringList& uiLanguages);

    // The language of the user's locale (LANGUAGE, LC_ALL, LC_MESSAGES,
    // LANG, as QLocale::system() reads them), by Among.
    static QString FromLocale();

    // The folders a catalogue is looked for in, in order: translations/
    // beside the program (the build tree) and ../share/symlib/translations
    // from it (where the package installs them).
    static QStringList Folders();

    // Makes the application speak language (one of Known; anything else is
    // taken as "en"): removes the catalogues an earlier call installed, then
    // installs the English plurals, the language's own catalogue and Qt's
    // qtbase_XX (the standard dialog buttons) where each is found in
    // folders (Qt's from its own translations folder). Needs the
    // application object. Returns whether the language's own catalogue was
    // found: false leaves the face in English, which is no error.
    static bool Install(const QString& language, const QStringList& folders = Folders());
};

}  // namespace symlib::gui
