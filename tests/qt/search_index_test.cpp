// The desktop's search index, built on a worker after an open or a library
// update and handed to the search whole: the answers equal those of a search
// that builds its index itself, a query typed meanwhile says the workspace
// is still loading and then answers, and a close or a second open while the
// index builds is safe.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MainWindowFixture.h"
#include "Widgets.h"
#include "ctlSymbolLibrary.h"
#include "host/app/Session.h"
#include "host/faces/desktop/MainWindow.h"
#include "host/faces/desktop/SymbolSearchField.h"
#include "host/search/SymbolSearch.h"

namespace {

using symlib::gui::SymbolSearchField;

const char* const kQueries[] = {"pump", "gate valve", "vacuum", "centrifugal", "p", "zzzz"};

class SearchIndex : public MainWindowFixture {
  protected:
    void SetUp() override { ShowAndOpen(TEST_WORKSPACE); }

    SymbolSearchField& Field() const { return window->SearchField(); }
    symlib::Session& HostSession() const { return window->HostSession(); }

    // Types text into the focused field key by key, without running the
    // event loop in between (so that nothing posted is handled meanwhile).
    void TypeNow(const QString& text) {
        Field().setFocus();
        Field().clear();
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&Field(), &press);
        }
    }
    // The rows of the result list: paths, headers as "# text", without the
    // line that brings more.
    QStringList Rows() const {
        QStringList rows;
        const QListWidget& results = Field().Results();
        for (int row = 0; row < results.count(); ++row) {
            const QListWidgetItem* item = results.item(row);
            if (item->data(SymbolSearchField::MoreRole).toBool()) continue;
            rows << (item->data(SymbolSearchField::HeaderRole).toBool()
                         ? "# " + item->text()
                         : item->data(SymbolSearchField::PathRole).toString());
        }
        return rows;
    }
    // The answer of a search over the same panel that builds its own index
    // on this thread, as the field shows it.
    QStringList BuiltHere(const std::string& query) const {
        symlib::search::SymbolSearch search(window->Control(), HostSession().Server());
        QStringList rows;
        for (const auto& r : search.Search(query, 50)) rows << QString::fromStdString(r.path);
        if (rows.isEmpty())
            rows << "# " + Field().tr("No symbol of the template's folders matches");
        return rows;
    }
    void ExpectAnswersBuiltHere() {
        ASSERT_TRUE(WaitForSearchIndex());
        for (const char* query : kQueries) {
            TypeNow(query);
            EXPECT_EQ(Rows(), BuiltHere(query)) << query;
        }
    }
};

TEST_F(SearchIndex, AnswersEqualAnIndexBuiltHereAfterAnOpenAndAfterAnUpdate) {
    ExpectAnswersBuiltHere();
    HostSession().OpenFolder(TEST_WORKSPACE);
    ExpectAnswersBuiltHere();
    // A second open while the first one's index is still being built.
    HostSession().OpenFolder(TEST_WORKSPACE);
    HostSession().OpenFolder(TEST_WORKSPACE);
    ExpectAnswersBuiltHere();
}

TEST_F(SearchIndex, AQueryTypedWhileTheIndexBuildsSaysLoadingThenAnswers) {
    ASSERT_TRUE(WaitForSearchIndex());
    // The new index can only be handed over from the event loop.
    HostSession().OpenFolder(TEST_WORKSPACE);
    TypeNow("pump");
    EXPECT_EQ(Rows(), QStringList{"# The workspace is still loading ..."});
    ASSERT_TRUE(WaitForSearchIndex());
    EXPECT_EQ(Rows(), BuiltHere("pump"));
}

TEST_F(SearchIndex, ClosingTheWindowWhileTheIndexBuildsIsSafe) {
    for (int i = 0; i < 3; ++i) HostSession().OpenFolder(TEST_WORKSPACE);
    TypeNow("pump");
    window->close();
    window.reset();
    // Whatever the worker posted finds the window gone.
    QApplication::processEvents();
    QApplication::processEvents();
}

// A window that reloads and switches templates on its worker, as a large
// tree does: the search's shown folders are worked out there.
class SearchOnWorker : public SearchIndex {
  protected:
    void SetUp() override {
        auto options = AnsweringYes();
        options.foldersAtOnce = 0;
        ShowWindow(options);
        ASSERT_TRUE(window->OpenWorkspace(TEST_WORKSPACE));
    }
    bool WaitForPanel() {
        QElapsedTimer clock;
        clock.start();
        while (window->IsPanelBusy()) {
            if (clock.elapsed() > 10000) return false;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return true;
    }
};

TEST_F(SearchOnWorker, AQueryAfterTheTreeChangedAnswersFromTheNewTree) {
    ExpectAnswersBuiltHere();
    TypeNow("pump");
    const QStringList pfd = Rows();
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"template switch", [&] { window->SwitchTemplate("Sim"); }},
        {"reload", [&] { window->ReloadFolders(); }},
        {"template switch back", [&] { window->SwitchTemplate("PFD"); }},
        {"reload", [&] { window->ReloadFolders(); }},
        {"update", [&] { HostSession().OpenFolder(TEST_WORKSPACE); }},
    };
    for (const auto& [what, act] : steps) {
        SCOPED_TRACE(what);
        act();
        ASSERT_TRUE(WaitForPanel());
        ExpectAnswersBuiltHere();
        TypeNow("pump");
        if (std::string(what) == "template switch") {
            EXPECT_NE(Rows(), pfd);
        }
    }

    // A folder node added at the tree's end: its symbols are found at once.
    auto& search = *HostSession().Search();
    search.SetWholeRoot(true);
    std::string outside;
    std::set<std::string> shown;
    for (const auto& node : window->Control().TreeView1().Nodes())
        if (const size_t colon = node->Key().find(':'); colon != std::string::npos)
            shown.insert(node->Key().substr(colon + 1));
    for (const auto& r : search.Search("p", 1000))
        if (!r.folder.empty() && !shown.count(r.folder)) outside = r.path;
    search.SetWholeRoot(false);
    ASSERT_FALSE(outside.empty()) << "every folder is shown";
    const std::string folder = outside.substr(0, outside.rfind('\\'));
    window->Control().TreeView1().AddNode({}, TreeRelationship::Last, "9999:" + folder, folder);
    const auto found = search.Search("p", 1000);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& r) {
        return r.path == outside;
    })) << outside;
    ExpectAnswersBuiltHere();
}

}  // namespace
