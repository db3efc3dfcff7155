#pragma once
// What the status line shows while a workspace is prepared: the step in
// words and a bar that is busy until the step knows its total, then counts.
//
// A team library's preparation has two steps: the local copy is brought up
// to date (files written of files to write), then the symbol files are
// counted and read (files read of files counted). A folder has the second
// step only. The worker thread tells each step's progress; the UI thread
// reads what to show.

#include <QString>
#include <atomic>
#include <cstddef>

#include "host/app/Session.h"

namespace symlib::gui {

class OpenProgress {
  public:
    enum class Step { Copy, Catalogue };

    // What the bar and its line show.
    struct View {
        // No total known: the bar is busy (its range 0 to 0).
        bool busy = true;
        int value = 0;
        int maximum = 0;
        // "reading symbol files: 41,200 of 200,000".
        QString words;
    };

    // The view of a step at done of known (known 0: no total yet), with
    // numbers grouped as the user's locale groups them.
    static View ViewOf(Step step, size_t done, size_t known);

    // The progress the worker gives the step; it tells stopped (read when
    // a call comes) as false, so that the step ends.
    LibraryProgress Of(Step step, const std::atomic<bool>& stopped);
    // What to show now (on the UI thread).
    View Now() const;

  private:
    std::atomic<Step> m_step{Step::Catalogue};
    std::atomic<size_t> m_done{0}, m_known{0};
};

}  // namespace symlib::gui
