#pragma once
// Symbol files (*.sym): a small XML document whose root element `Symbol`
// carries the symbol's Name and BehaviourKind and whose `svg` child is the
// symbol's drawing. Further children (a description, connection points) may
// follow the drawing; the reader keeps what it knows and ignores the rest.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Failure.h"

namespace symlib::SymbolFile {

// The failure numbers a symbol file reader raises, besides 53 (file not
// found) and 75 (path/file access error).
inline constexpr int32_t NotASymbol = -2147220991;  // the object error range, 513
// The source of every failure the reader raises.
inline constexpr const char* kSource = "symlib.SymbolFile";
// Files larger than this are refused unread: a symbol is a small drawing.
inline constexpr uintmax_t kMaxFileBytes = 4u * 1024u * 1024u;

// A point where a connector may attach, in the drawing's own units.
struct ConnectionPoint {
    std::string name;
    double x = 0;
    double y = 0;
};

struct Definition {
    std::string path;           // the path the symbol was read from, as given
    std::string name;           // the Name attribute
    int32_t behaviourKind = 0;  // the BehaviourKind attribute; 3 is a connector
    std::string svg;            // the svg element as XML text
    // The text of the first Description child (its own text and CDATA
    // parts, blanks trimmed at both ends); "" without one.
    std::string description;
    std::vector<ConnectionPoint> connectionPoints;
};

// The kind number of a connector.
inline constexpr int32_t KindConnector = 3;

// Reads the symbol file at path ("\" and "/" both separate path parts).
// Raises 53 when there is no such file, 75 when it is a folder or cannot be
// read, and NotASymbol with a description naming the file and the reason
// when the text is not a symbol: not well-formed XML, another root element,
// a missing or non-numeric Name or BehaviourKind, no svg drawing, or a file
// larger than kMaxFileBytes.
Definition Read(const std::string& path);

// Parses symbol text; path names the file in failure descriptions. Raises
// NotASymbol as Read does.
Definition Parse(const std::string& text, const std::string& path);

// What a symbol catalogue keeps of a symbol file.
struct Header {
    std::string name;
    int32_t behaviourKind = 0;
    std::string description;  // as Definition::description
};

// Checks the text as Parse does (the same refusals, in the same order) but
// keeps only the Name, BehaviourKind and Description: no drawing text is built.
Header ParseHeader(std::string_view text, const std::string& path);

// The file name in the folder open as the descriptor folder, opened relative
// to it, checked to be a plain file (a link to one is followed; a FIFO or a
// device is refused without waiting on it) and read once at its size. path
// names the file in failure descriptions; the text read is parsed where it
// lies. Raises as Read does; with seen given, it receives the identity, size
// and times of the file read.
Header ReadHeaderAt(int folder, const char* name, const std::string& path,
                    struct stat* seen = nullptr);

}  // namespace symlib::SymbolFile
