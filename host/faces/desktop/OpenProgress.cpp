/*
 * Turns the raw counts of a preparation step into the bar's range and a line of words. The
 * callback from Of stores step, done and known in atomics on the worker thread, and Now reads them
 * back and hands them to ViewOf. ViewOf keeps no state, so equal counts give an equal view.
 */
#include "host/faces/desktop/OpenProgress.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <climits>

namespace symlib::gui {

namespace {

int Bounded(size_t count) { return static_cast<int>(std::min<size_t>(count, INT_MAX)); }

}  // namespace

OpenProgress::View OpenProgress::ViewOf(Step step, size_t done, size_t known) {
    View view;
    const QLocale locale;
    // A team source tells its start and end as 0 of 1 and 1 of 1: steps, not files.
    const bool counts = step == Step::Copy ? known > 1 : known > 0;
    if (!counts) {
        view.words =
            step == Step::Copy
                ? QCoreApplication::translate("OpenProgress", "bringing the local copy up to date")
                : QCoreApplication::translate("OpenProgress", "counting symbol files");
        return view;
    }
    // The three atomics are stored one by one, so Now can pair a new done with an older known; the
    // bar still never passes its end.
    done = std::min(done, known);
    view.busy = false;
    // Both ends fit an int together: the bar's value is scaled with its maximum.
    const double scale = known > static_cast<size_t>(INT_MAX) ? double(INT_MAX) / double(known) : 1;
    // With known 4,294,967,294 the scale is 0.5, so the maximum is INT_MAX and a done of
    // 2,147,483,647 gives 1,073,741,823.
    view.maximum = Bounded(static_cast<size_t>(double(known) * scale));
    view.value = Bounded(static_cast<size_t>(double(done) * scale));
    const QString doneWords = locale.toString(static_cast<qulonglong>(done));
    if (step == Step::Copy) {
        // translate fills %Ln from the int count and picks the plural by it; %1 is left for arg.
        view.words =
            QCoreApplication::translate("OpenProgress", "writing the local copy: %1 of %Ln file(s)",
                                        nullptr, Bounded(known))
                .arg(doneWords);
        return view;
    }
    const QString of = QCoreApplication::translate("OpenProgress", "%1 of %2")
                           .arg(doneWords, locale.toString(static_cast<qulonglong>(known)));
    view.words = QCoreApplication::translate("OpenProgress", "reading symbol files: %1").arg(of);
    return view;
}

// The callback holds this object and stopped by reference, so both must outlive it.
LibraryProgress OpenProgress::Of(Step step, const std::atomic<bool>& stopped) {
    return [this, step, &stopped](size_t done, size_t known) {
        m_step = step;
        m_done = done;
        m_known = known;
        return !stopped;
    };
}

OpenProgress::View OpenProgress::Now() const { return ViewOf(m_step, m_done, m_known); }

}  // namespace symlib::gui
