// The desktop face's languages: the catalogues in the tree are complete and
// keep every placeholder, the window speaks the language asked for (English
// when its catalogue is missing), plural forms follow the count, the
// command line refuses a language it does not know, and the window's layout
// holds in every language, left to right and right to left.

#include <gtest/gtest.h>

#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QToolButton>
#include <QXmlStreamReader>
#include <sstream>

#include "MainWindowFixture.h"
#include "TempFolder.h"
#include "host/faces/desktop/FaceLanguage.h"
#include "host/faces/desktop/GuiMain.h"
#include "host/faces/desktop/SymbolSearchField.h"

namespace {

using symlib::gui::FaceLanguage;

// One message of a catalogue: its source and the forms of its translation.
struct Entry {
    // context is the text of the name element read last before the message. type is the
    // translation's type attribute, which is empty once the entry is finished.
    QString context, source, type;
    // One form for a plain message; for a numerus message one per plural form, in the order of the
    // file.
    QStringList forms;
    bool numerus = false;
};

// Reads the catalogue in one forward pass. A name element sets the context for the messages after
// it, a message element appends an Entry, and the elements inside the message fill the Entry
// appended last. This needs source and translation to come after their message, since back() has
// no meaning on an empty vector. A file that does not open is recorded as a failure without
// stopping here; the caller's check for an empty result ends the test.
std::vector<Entry> ReadCatalogue(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    std::vector<Entry> entries;
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attribute = [&xml](const char* name) {
            return xml.attributes().value(QLatin1String(name)).toString();
        };
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            entries.push_back({context, {}, {}, {}, attribute("numerus") == QLatin1String("yes")});
        } else if (xml.name() == QLatin1String("source")) {
            entries.back().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute is read before the text, because readElementText moves the reader on
            // to the end tag, where the attributes are gone.
            entries.back().type = attribute("type");
            // A numerus translation keeps its texts in numerusform children, and readElementText
            // reports an error when it meets a child element. Those forms are collected by the
            // branch below.
            if (!entries.back().numerus) entries.back().forms << xml.readElementText();
        } else if (xml.name() == QLatin1String("numerusform")) {
            entries.back().forms << xml.readElementText();
        }
    }
    // atEnd is also true after a parse error, so the loop ending does not prove that the whole
    // file was read.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return entries;
}

// A set lets a translation reorder or repeat its placeholders: "%1 of %2" and "%2: %1" both give
// {%1, %2}. The pattern wants a digit, so %n is not found here; HasCount looks for that one.
QSet<QString> Placeholders(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    QSet<QString> found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) found << it.next().captured();
    return found;
}

// %Ln is Qt's second spelling of the count, written in the notation of the locale.
bool HasCount(const QString& text) { return text.contains("%n") || text.contains("%Ln"); }

// The letter after a single "&", lower case; none without one.
QChar Mnemonic(const QString& text) {
    // Stops one short of the end, as an "&" in the last place has no letter after it. A doubled
    // "&&" stands for a visible ampersand and is passed over as a pair: "Save && E&xit" gives 'x',
    // and "ファイル(&F)" gives 'f'.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

TEST(FaceLanguageCatalogues, EveryEntryIsFinishedAndKeepsItsPlaceholdersAndAccelerator) {
    for (const char* language : {"de", "fr", "ja", "en"}) {
        const QString path =
            QStringLiteral(QX_TRANSLATIONS "/symlib_desktop_%1.ts").arg(QLatin1String(language));
        SCOPED_TRACE(path.toStdString());
        const auto entries = ReadCatalogue(path);
        ASSERT_FALSE(entries.empty());
        for (const Entry& entry : entries) {
            SCOPED_TRACE(entry.source.toStdString());
            EXPECT_TRUE(entry.type.isEmpty()) << "marked " << entry.type.toStdString();
            // Has to stop the test, because forms.back() below needs at least one form.
            ASSERT_FALSE(entry.forms.isEmpty());
            for (const QString& form : entry.forms) {
                EXPECT_FALSE(form.trimmed().isEmpty());
                EXPECT_EQ(Placeholders(form), Placeholders(entry.source)) << form.toStdString();
                // Only the presence of an accelerator is compared. The letter may differ, as in
                // "&File" and "&Datei"; whether letters clash within a menu is tested on the real
                // window further down.
                EXPECT_EQ(Mnemonic(form).isNull(), Mnemonic(entry.source).isNull())
                    << form.toStdString();
            }
            // The singular may say "one"; the last form carries the count.
            if (entry.numerus) {
                EXPECT_TRUE(HasCount(entry.forms.back()));
            }
        }
    }
}

// The wishes are taken in order and the region is ignored, whether joined by "-" or "_". {"pt-BR",
// "fr-FR", "de"} passes over Portuguese and gives "fr"; {"en-GB", "de"} gives "en", because
// English counts as a known language and not just as the last resort.
TEST(FaceLanguageChoice, TheFirstKnownLanguageOfTheLocaleElseEnglish) {
    const struct {
        QStringList ui;
        const char* language;
    } cases[] = {
        {{"de-DE", "de"}, "de"}, {{"fr-CA"}, "fr"},
        {{"ja_JP"}, "ja"},       {{"pt-BR", "fr-FR", "de"}, "fr"},
        {{"en-GB", "de"}, "en"}, {{"pt-BR"}, "en"},
        {{"C"}, "en"},           {{}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ui.join(',').toStdString());
        EXPECT_EQ(FaceLanguage::Among(c.ui), QLatin1String(c.language));
    }
}

// Run by ctest with LC_MESSAGES or LANG set and the language expected in
// SYMLIB_EXPECTED_LANGUAGE (tests/qt/CMakeLists.txt).
TEST(FaceLanguageChoice, FollowsTheLocaleOfTheEnvironment) {
    const QString expected = qEnvironmentVariable("SYMLIB_EXPECTED_LANGUAGE");
    if (expected.isEmpty()) GTEST_SKIP() << "run by ctest under a locale of its own";
    EXPECT_EQ(FaceLanguage::FromLocale().toStdString(), expected.toStdString());
}

TEST(FaceLanguageChoice, PluralFormsFollowTheCount) {
    // This test has no window fixture, and a translator can be installed only once there is an
    // application object.
    TestApp();
    // Source text and context are the key of the lookup, so they must match the catalogue letter
    // for letter. A miss would give back this text with just %n replaced.
    const char* const held = "The drawing holds %n symbol(s) that are not saved.";
    const struct {
        const char* language;
        int count;
        const char* words;
    } cases[] = {
        {"en", 1, "The drawing holds one symbol that is not saved."},
        {"en", 5, "The drawing holds 5 symbols that are not saved."},
        {"de", 1, "Die Zeichnung enthält 1 nicht gespeichertes Symbol."},
        {"de", 5, "Die Zeichnung enthält 5 nicht gespeicherte Symbole."},
        {"fr", 1, "Le dessin contient 1 symbole non enregistré."},
        {"fr", 5, "Le dessin contient 5 symboles non enregistrés."},
        {"ja", 1, "図面には保存されていないシンボルが 1 個あります。"},
        {"ja", 5, "図面には保存されていないシンボルが 5 個あります。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
        ASSERT_TRUE(FaceLanguage::Install(QLatin1String(c.language)));
        // The count both picks the form and fills in %n. English with 5 gives "5 symbols", while
        // its singular says "one symbol" without the number; the Japanese sentences differ in
        // nothing but the number.
        EXPECT_EQ(QCoreApplication::translate("symlib::gui::MainWindow", held, nullptr, c.count),
                  QString::fromUtf8(c.words));
    }
    // Translators belong to the application and outlive this test, so English is put back for the
    // tests that run after it in the same process.
    FaceLanguage::Install(QStringLiteral("en"));
}

TEST(FaceLanguageChoice, TheCommandLineRefusesALanguageItDoesNotKnow) {
    // Agrees to everything, so the exit code 2 cannot come from a refusal by this callback.
    const auto accept = [](const std::string&, const std::string&) { return true; };
    // The value given apart, the value joined with "=", and no value at all. "DE" is refused
    // although "de" is known, so the codes are matched by exact case.
    const struct {
        std::vector<std::string> args;
        const char* told;
    } cases[] = {
        {{"--language", "xx"}, "symlib gui: no language \"xx\": --language takes de, fr, ja or en"},
        {{"--language=DE"}, "no language \"DE\""},
        {{"--language"}, "--language needs a language: de, fr, ja or en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        std::ostringstream out, err;
        testing::internal::CaptureStderr();
        EXPECT_EQ(symlib::gui::Run(c.args, accept, out, err), 2);
        // The message may go to the stream handed in or to the process's standard error. Both are
        // joined, so the test does not fix which one is used.
        const std::string told = err.str() + testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        EXPECT_TRUE(out.str().empty());
    }
}

class DesktopLanguage : public MainWindowFixture {
  protected:
    // The direction is a setting of the whole application. TearDown also runs after a failed
    // ASSERT, so a test that stops in a right-to-left pass does not leave it to the next one.
    void TearDown() override {
        QApplication::setLayoutDirection(Qt::LeftToRight);
        MainWindowFixture::TearDown();
    }
    // The language must be set before ShowWindow, which builds the window in it.
    void Show(const char* name) {
        language = QLatin1String(name);
        ShowWindow(AnsweringYes());
    }
    QStringList MenuTitles() const {
        QStringList titles;
        for (QAction* action : window->menuBar()->actions()) titles << action->text();
        return titles;
    }
};

TEST_F(DesktopLanguage, TheWindowSpeaksTheLanguageAskedFor) {
    const struct {
        const char* language;
        QStringList menus;
        QString status;
    } cases[] = {
        {"en",
         {"&File", "&Edit", "&Library", "&Drawing", "&View"},
         "Open a workspace folder (File > Open Workspace)"},
        {"de",
         {"&Datei", "&Bearbeiten", "B&ibliothek", "&Zeichnung", "&Ansicht"},
         "Öffnen Sie einen Arbeitsbereichsordner (Datei > Arbeitsbereich öffnen)"},
        {"fr",
         {"&Fichier", "É&dition", "&Bibliothèque", "D&essin", "&Affichage"},
         "Ouvrez un dossier d’espace de travail (Fichier > Ouvrir un espace de travail)"},
        {"ja",
         {"ファイル(&F)", "編集(&E)", "ライブラリ(&L)", "図面(&D)", "表示(&V)"},
         "ワークスペースのフォルダーを開いてください（ファイル > ワークスペースを開く）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The old window goes before the next is built, so two languages are never on screen
        // together.
        window.reset();
        Show(c.language);
        EXPECT_EQ(MenuTitles(), c.menus);
        EXPECT_EQ(window->statusBar()->currentMessage(), c.status);
        // The pane's own caption stays as the panel says it.
        EXPECT_EQ(window->PaneDock().windowTitle(), "Symbol Library");
    }
}

TEST_F(DesktopLanguage, AMissingCatalogueLeavesTheWindowInEnglish) {
    TestApp();
    TempFolder empty("qx-no-catalogue");
    // An empty folder is the one place given to look in, so there is nothing to load and Install
    // reports false.
    EXPECT_FALSE(
        FaceLanguage::Install(QStringLiteral("de"), {QString::fromStdString(empty.path())}));
    symlib::gui::MainWindow::Options options;
    options.log = std::make_shared<symlib::gui::GuiErrorLog>(nullptr);
    // Built directly and not through Show, which would set a language for the fixture; this way
    // the failed Install is the last step that touched the language.
    window = std::make_unique<symlib::gui::MainWindow>(options);
    EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Edit", "&Library", "&Drawing", "&View"}));
}

// The shortcuts of menu's actions (and of its submenus') as "NameKeys" into
// shortcuts; unique false when two of its actions share an accelerator
// letter (each submenu counts on its own).
void CollectMenu(QMenu& menu, QStringList& shortcuts, QSet<QChar>& letters, bool& unique) {
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        const QChar letter = Mnemonic(action->text());
        if (!letter.isNull()) {
            if (letters.contains(letter)) unique = false;
            letters << letter;
        }
        // The object name is the same in all languages while the text is translated, so these
        // pairs can be compared between windows.
        if (!action->shortcut().isEmpty())
            shortcuts << action->objectName() + action->shortcut().toString();
        if (action->menu()) {
            // The letters start afresh for the submenu, but unique and shortcuts are handed on: a
            // clash deep down still reaches the caller, while the same letter in a menu and its
            // submenu is no clash.
            QSet<QChar> inner;
            CollectMenu(*action->menu(), shortcuts, inner, unique);
        }
    }
}

TEST_F(DesktopLanguage, AcceleratorsAreUniquePerMenuAndShortcutsStayTheSame) {
    QStringList english;
    // English comes first, because the first list collected becomes the measure for the other
    // three.
    for (const char* name : {"en", "de", "fr", "ja"}) {
        SCOPED_TRACE(name);
        window.reset();
        Show(name);
        QStringList shortcuts;
        QSet<QChar> bar;
        bool uniqueOnTheBar = true;
        for (QAction* title : window->menuBar()->actions()) {
            const QChar letter = Mnemonic(title->text());
            EXPECT_FALSE(letter.isNull()) << title->text().toStdString();
            if (bar.contains(letter)) uniqueOnTheBar = false;
            bar << letter;
            QSet<QChar> letters;
            bool unique = true;
            CollectMenu(*title->menu(), shortcuts, letters, unique);
            EXPECT_TRUE(unique) << title->text().toStdString();
        }
        EXPECT_TRUE(uniqueOnTheBar);
        // Sorted, so that the comparison does not depend on the order in which the menus were
        // walked.
        shortcuts.sort();
        if (english.isEmpty())
            english = shortcuts;
        else
            EXPECT_EQ(shortcuts, english);
    }
    // Also guards the comparison above: if no shortcut were collected, english would stay empty
    // and each pass would store its list instead of comparing it.
    EXPECT_GE(english.size(), 6);
}

// A widget's rectangle in the window's coordinates.
QRect InWindow(const QWidget& widget, const QWidget& window) {
    // mapTo needs window to be an ancestor of widget, or widget itself.
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

TEST_F(DesktopLanguage, TheLayoutHoldsInEveryLanguageAndRightToLeft) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const char* name : {"en", "de", "fr", "ja"}) {
            SCOPED_TRACE(std::string(name) + (direction == Qt::RightToLeft ? " rtl" : " ltr"));
            window.reset();
            // Set before the window is made, so the window is laid out in this direction from the
            // start.
            QApplication::setLayoutDirection(direction);
            Show(name);
            ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
            QApplication::processEvents();
            const QWidget& w = *window;
            const std::pair<const char*, const QWidget*> parts[] = {
                {"menu bar", window->menuBar()},
                {"search field", window->findChild<symlib::gui::SymbolSearchField*>()},
                {"tree", &window->TreeWidget()},
                {"list", &window->ListWidget()},
                {"canvas", window->centralWidget()},
                {"error log", window->findChild<QDockWidget*>("ErrorLogDock")},
                {"status line", window->statusBar()},
            };
            // Compares each pair once: 7 parts make 21 pairs, as j starts behind i.
            for (size_t i = 0; i < std::size(parts); ++i) {
                ASSERT_NE(parts[i].second, nullptr) << parts[i].first;
                const QRect a = InWindow(*parts[i].second, w);
                EXPECT_FALSE(a.isEmpty()) << parts[i].first;
                EXPECT_TRUE(w.rect().contains(a)) << parts[i].first;
                for (size_t j = i + 1; j < std::size(parts); ++j)
                    EXPECT_FALSE(a.intersects(InWindow(*parts[j].second, w)))
                        << parts[i].first << " over " << parts[j].first;
            }
            // The menus and the pane start on the side the reading starts from.
            EXPECT_EQ(InWindow(window->PaneDock(), w).center().x() < w.width() / 2,
                      direction == Qt::LeftToRight);
            QMenuBar& bar = *window->menuBar();
            // The first action is the File menu, whatever its title in the language shown.
            const int file = bar.actionGeometry(bar.actions().value(0)).center().x();
            EXPECT_EQ(file < bar.width() / 2, direction == Qt::LeftToRight);
            // Every menu title shows whole: none pushed into the overflow button.
            if (auto* more = bar.findChild<QToolButton*>("qt_menubar_ext_button")) {
                EXPECT_FALSE(more->isVisible());
            }
            for (QAction* title : bar.actions()) {
                const QRect at = bar.actionGeometry(title);
                QString shown = title->text();
                // The "&" marks the accelerator and is not drawn, so it must not count in the
                // width. In "ファイル(&F)" the bracketed letter stays, because that is drawn.
                shown.remove(QLatin1Char('&'));
                EXPECT_TRUE(bar.rect().contains(at)) << shown.toStdString();
                // A title squeezed by its neighbours would have less room than its text needs.
                EXPECT_GE(at.width(), bar.fontMetrics().horizontalAdvance(shown))
                    << shown.toStdString();
            }
        }
    }
}

}  // namespace
