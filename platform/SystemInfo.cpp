/*
 * Answers locale and pixel-ratio queries from three process-wide variables, which the setters
 * overwrite without locking, and derives the locale from the environment while none is set.
 */
#include "SystemInfo.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace SystemInfo {
namespace {
int32_t g_lcid = 0;
float g_twipsX = 15.0f;
float g_twipsY = 15.0f;

int32_t FromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable with text decides alone: LC_ALL=C hides LANG=ja_JP, but an empty
        // LC_ALL does not.
        if (value && *value)
            return std::strncmp(value, "ja", 2) == 0 ? LocaleJapanese : LocaleEnglishUS;
    }
    return LocaleEnglishUS;
}
}  // namespace

int32_t GetSystemDefaultLCID() { return g_lcid != 0 ? g_lcid : FromEnvironment(); }
void SetSystemDefaultLCID(int32_t lcid) { g_lcid = lcid; }
float TwipsPerPixelX() { return g_twipsX; }
float TwipsPerPixelY() { return g_twipsY; }
void SetTwipsPerPixel(float x, float y) {
    g_twipsX = x;
    g_twipsY = y;
}

}  // namespace SystemInfo
