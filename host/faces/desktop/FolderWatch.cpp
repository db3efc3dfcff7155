/*
 * Turns the inotify events of one folder into a single changed signal per burst. The notifier
 * calls ReadEvents when the descriptor is readable, relevant events restart the settle timer, and
 * its timeout emits the signal. Where inotify cannot start, m_fd stays negative and Watch does
 * nothing.
 */
#include "host/faces/desktop/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "SymbolPreviews.h"

namespace symlib::gui {

namespace {

constexpr int kSettleMilliseconds = 150;

// What changes the folder's entries, and what writes a file in it.
constexpr uint32_t kEntryEvents =
    IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWriteEvents = IN_MODIFY | IN_CLOSE_WRITE;

bool IsSymbolFileName(const char* name, uint32_t length) {
    const QString text = QFile::decodeName(QByteArray(name, qstrnlen(name, length)));
    return text.endsWith(QLatin1String(".sym"), Qt::CaseInsensitive);
}

}  // namespace

FolderWatch::FolderWatch(QObject* parent) : QObject(parent) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMilliseconds);
    connect(&m_settle, &QTimer::timeout, this, &FolderWatch::changed);
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderWatch::ReadEvents);
}

FolderWatch::~FolderWatch() {
    // The notifier refers to the descriptor, so it goes before the close.
    m_notifier.reset();
    if (m_fd >= 0) ::close(m_fd);
}

// m_watch is cleared before the drain so that leftover events match no watch. An overflow record
// still passes that test and can start the timer, so the timer is stopped only after the drain.
void FolderWatch::Unwatch() {
    if (m_watch >= 0) ::inotify_rm_watch(m_fd, m_watch);
    m_watch = -1;
    // Events of the old folder still queued are read and dropped.
    if (m_fd >= 0) ReadEvents();
    m_settle.stop();
    m_folder.clear();
}

void FolderWatch::Watch(const QString& folder) {
    Unwatch();
    if (folder.isEmpty() || m_fd < 0) return;
    const QString disk = QDir::cleanPath(SymbolPreviews::DiskPath(folder));
    if (!QFileInfo(disk).isDir()) return;
    m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(disk).constData(),
                                  kEntryEvents | kWriteEvents | IN_ONLYDIR);
    if (m_watch >= 0) m_folder = disk;
}

QStringList FolderWatch::SymbolFiles() const {
    if (m_folder.isEmpty()) return {};
    return QDir(m_folder).entryList({QStringLiteral("*.sym")}, QDir::Files, QDir::Name);
}

void FolderWatch::ReadEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool touched = false;
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so read fails and ends the loop once the queue is empty.
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events of a folder no longer watched are dropped.
            if (event->wd != m_watch && !(event->mask & IN_Q_OVERFLOW)) continue;
            // Writes count only for symbol files, entry changes for any name: saving notes.txt is
            // ignored, creating it is not.
            const bool written = (event->mask & kWriteEvents) && !(event->mask & kEntryEvents);
            if (written && (event->len == 0 || !IsSymbolFileName(event->name, event->len)))
                continue;
            touched = true;
        }
    }
    if (touched && !m_folder.isEmpty()) Touched();
}

// Starting a running timer restarts it: events at 0, 100 and 200 ms give one signal at about 350
// ms.
void FolderWatch::Touched() { m_settle.start(); }

}  // namespace symlib::gui
