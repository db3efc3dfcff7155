#pragma once
// What a publisher's folder held when it was last read for a publish: for
// each symbol file that read well as a symbol and whose drawing the SVG
// sanitizer found clean, its device, inode, size, modification and change
// times and its SHA-256. A file whose stamps are all unchanged since is not
// read, hashed or inspected again (the catalogue cache trusts the same
// stamps): a change of the file's bytes moves its change time, which no
// user can set back. The record names the sanitizer's rules version it was
// made under; under other rules it is not used, so every file is inspected
// again. The stamps are kept beside the folder's publish record, in the
// user's state folder (0700), never inside the workspace folder.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/workspace/SvgSanitizer.h"

namespace symlib::team {

class PublishStamps {
  public:
    // The stamps saved at path (none when path is "" or the file cannot be
    // read whole, or was made under other sanitizer rules than
    // rulesVersion); the time the current read of the folder begins is
    // taken now.
    explicit PublishStamps(std::string path, int rulesVersion = svg::kRulesVersion);

    // The SHA-256 (32 raw bytes) recorded for the file below the symbol
    // root ("\" separated) when st, its status now, matches every stamp;
    // nullptr otherwise.
    const std::string* Match(const std::string& relative, const struct stat& st) const;

    // Records a file read now, with its status before it was read, that
    // reads as a symbol and whose drawing the sanitizer found clean, for the
    // next read of the folder.
    void Add(const std::string& relative, const struct stat& st, const std::string& sha256);

    // Writes the files recorded by Match and Add, leaving out those changed
    // less than a second before this read began (a change in the same clock
    // tick as the read could keep every stamp). Failing to write is not an
    // error: the next publish then reads every file.
    void Save() const;

    // What is recorded of one file.
    struct Entry {
        std::string relative;
        uint64_t device = 0, inode = 0;
        int64_t size = 0;
        int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        std::string sha256;
    };

  private:
    static Entry Of(const std::string& relative, const struct stat& st, const std::string& sha256);
    void Load();
    // The saved entry of relative, none when there is none.
    const Entry* Find(const std::string& relative) const;

    std::string Header() const;

    std::string m_path;
    int m_rulesVersion = 0;
    int64_t m_readStart = 0;  // seconds since the epoch
    // In the order the last read met the files; a read of an unchanged
    // folder meets them in the same order, so each is found at the cursor
    // and the index is made only when a file is not where it was.
    std::vector<Entry> m_saved;
    mutable size_t m_cursor = 0;
    mutable std::unordered_map<std::string_view, size_t> m_index;
    std::vector<Entry> m_added;
    // The files of this read in the order met: an index into m_saved, or
    // (negative, -1 - i) into m_added.
    mutable std::vector<int64_t> m_order;
};

}  // namespace symlib::team
