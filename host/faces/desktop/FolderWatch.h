#pragma once
// Watches the folder the symbol list shows, and its symbol files, so that a
// file edited, added or removed on disk shows without a click. Changes come
// in bursts (an editor writes, renames and sets times); they are told once,
// a short while after the last one.
//
// One inotify watch on the folder covers every file in it: entries added,
// removed, renamed or given new attributes, and "*.sym" files written. A
// folder of any size costs the same to watch.

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace symlib::gui {

class FolderWatch : public QObject {
    Q_OBJECT
  public:
    explicit FolderWatch(QObject* parent = nullptr);
    ~FolderWatch() override;

    // Watches folder (either separator) and the "*.sym" files in it; an
    // empty folder, or one that is not on disk, watches nothing.
    void Watch(const QString& folder);
    // The folder watched, in the disk's form; "" when none.
    const QString& Folder() const { return m_folder; }
    // The names of the "*.sym" files in the folder now, sorted.
    QStringList SymbolFiles() const;

  signals:
    // Something in the watched folder changed on disk.
    void changed();

  private:
    // Reads the events waiting on the inotify descriptor.
    void ReadEvents();
    void Touched();
    void Unwatch();

    int m_fd = -1;
    int m_watch = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_settle;
    QString m_folder;
};

}  // namespace symlib::gui
