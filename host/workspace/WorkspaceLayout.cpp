/*
 * Turns a template name into a file name byte by byte; "%" is itself encoded, so two different
 * names never give the same result.
 */
#include "host/workspace/WorkspaceLayout.h"

namespace symlib {

std::string EncodeTemplateName(const std::string& name) {
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    for (char ch : name) {
        // Unsigned, so that bytes from 0x80 up still give hex indexes 0 to 15.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

}  // namespace symlib
