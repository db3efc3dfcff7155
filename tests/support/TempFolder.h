#pragma once
// A fresh temporary folder for one test, removed with everything in it.
// Relative paths use "/" and are made below the folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "qx-browse") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder() {
        if (!m_path.empty()) RemoveTree(AT_FDCWD, m_path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string Path(const std::string& relative) const { return m_path + "/" + relative; }

    // Makes a folder and every folder above it.
    std::string MakeDir(const std::string& relative) const {
        std::filesystem::create_directories(Path(relative));
        return Path(relative);
    }
    // Makes a file (and its folders) with the given content.
    std::string MakeFile(const std::string& relative,
                         const std::string& content = "<Symbol/>") const {
        std::filesystem::path full = Path(relative);
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full) << content;
        return full.string();
    }
    // Makes a symbolic link at relative that points to target (as written).
    void MakeLink(const std::string& relative, const std::string& target) const {
        std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
        std::filesystem::create_directory_symlink(target, Path(relative));
    }

  private:
    // Removes a folder and its contents through folder handles, so that
    // folders nested past the system's path length and folders a test
    // locked go as well. Links are removed, never followed.
    static void RemoveTree(int parent, const char* name) {
        ::fchmodat(parent, name, 0755, 0);
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) {
            ::unlinkat(parent, name, 0);
            return;
        }
        if (DIR* dir = ::fdopendir(fd)) {
            std::vector<std::string> entries;
            while (dirent* e = ::readdir(dir)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") entries.push_back(n);
            }
            for (auto& n : entries) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode))
                    RemoveTree(::dirfd(dir), n.c_str());
                else
                    ::unlinkat(::dirfd(dir), n.c_str(), 0);
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
        ::unlinkat(parent, name, AT_REMOVEDIR);
    }

    std::string m_path;
};
