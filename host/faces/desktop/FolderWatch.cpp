#include "host/faces/desktop/FolderWatch.h"

#include <QDir>
#include <QSet>

#include "SymbolPreviews.h"

namespace symlib::gui {

namespace {
constexpr int kSettleMilliseconds = 150;
}

FolderWatch::FolderWatch(QObject* parent) : QObject(parent) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMilliseconds);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::Touched);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatch::Touched);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        // A file saved by renaming over the old one is a new file to watch.
        WatchFiles();
        emit changed();
    });
}

void FolderWatch::Watch(const QString& folder) {
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    if (!watched.isEmpty()) m_watcher.removePaths(watched);
    m_settle.stop();
    m_folder.clear();
    if (folder.isEmpty()) return;
    const QString disk = QDir::cleanPath(SymbolPreviews::DiskPath(folder));
    if (!QFileInfo(disk).isDir()) return;
    m_folder = disk;
    m_watcher.addPath(m_folder);
    WatchFiles();
}

QStringList FolderWatch::SymbolFiles() const {
    if (m_folder.isEmpty()) return {};
    return QDir(m_folder).entryList({QStringLiteral("*.sym")}, QDir::Files, QDir::Name);
}

void FolderWatch::Touched() { m_settle.start(); }

void FolderWatch::WatchFiles() {
    if (m_folder.isEmpty()) return;
    const QStringList files = m_watcher.files();
    const QSet<QString> already(files.begin(), files.end());
    QStringList fresh;
    for (const QString& name : SymbolFiles()) {
        const QString path = m_folder + QLatin1Char('/') + name;
        if (!already.contains(path)) fresh << path;
    }
    if (!fresh.isEmpty()) m_watcher.addPaths(fresh);
}

}  // namespace symlib::gui
