/*
 * Tests the directory bit of a path's attributes and turns a failed query into false.
 */
#include "modSymbolLibrary.h"

#include "FileSystem.h"

namespace modSymbolLibrary {

bool IsDirectory(const std::string& path) {
    try {
        return (FileSystem::GetAttributes(path) & FileSystem::AttributeDirectory) != 0;
    } catch (...) {
        return false;
    }
}

}  // namespace modSymbolLibrary
