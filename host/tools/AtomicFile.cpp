/*
 * Writes a file by filling a temporary one in the target's folder, flushing it and then giving it
 * the target's name, so a reader sees the old content or the new, not a part. Reading goes through
 * a size-limited reader whose failure kinds become short reasons. Both functions report failure by
 * false and a text in why.
 */
#include "host/tools/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/workspace/Text.h"

namespace symlib::tools {

bool WriteFileWhole(const std::string& path, const std::string& bytes, bool replace,
                    std::string& why) {
    const size_t slash = path.rfind('/');
    // "lib/a.xml" gives "lib", "/a.xml" gives "/", and a bare name gives the current folder.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    // The temporary file must share the target's file system, because rename cannot cross one.
    // "lib/a.xml" becomes "lib/.a.xml." plus six characters chosen by mkstemp.
    std::string temp =
        folder + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = std::string("cannot write in ") + folder + " (" + std::strerror(errno) + ")";
        return false;
    }
    // mkstemp makes the file for its owner alone; a new file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0644 & ~mask);
    size_t done = 0;
    int error = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename; otherwise a crash could leave the new name on an
    // incomplete file.
    if (!error && ::fsync(fd) != 0) error = errno;
    // close can report a late write error, but it must not hide an earlier one.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error) {
        if (replace) {
            if (::rename(temp.c_str(), path.c_str()) != 0) error = errno;
        } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) !=
                   0) {
            if (errno == EEXIST) {
                ::unlink(temp.c_str());
                why = "it exists";
                return false;
            }
            // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
            if (::link(temp.c_str(), path.c_str()) == 0) {
                ::unlink(temp.c_str());
                return true;
            }
            // Neither way worked: EEXIST still means the target exists, anything else is reported
            // below.
            error = errno;
            if (error == EEXIST) {
                ::unlink(temp.c_str());
                why = "it exists";
                return false;
            }
        }
    }
    if (error) {
        ::unlink(temp.c_str());
        why = std::strerror(error);
        return false;
    }
    return true;
}

bool ReadFileWhole(const std::string& path, std::string& bytes, std::string& why, size_t limit) {
    text::ReadFailure failure;
    auto read = text::ReadFileBounded(path, limit, &failure);
    if (read) {
        bytes = std::move(*read);
        return true;
    }
    using Kind = text::ReadFailure::Kind;
    // The kind is set only on failure, so it is read only after the successful return above.
    switch (failure.kind) {
        case Kind::Missing:
            why =
                failure.number == ENOENT ? "there is no such file" : std::strerror(failure.number);
            break;
        case Kind::NotOpened:
        case Kind::NotRead:
            why = std::strerror(failure.number);
            break;
        case Kind::Folder:
        case Kind::NotAFile:
            why = "it is not a plain file";
            break;
        case Kind::TooLarge:
            why = failure.Describe();
            break;
    }
    return false;
}

}  // namespace symlib::tools
