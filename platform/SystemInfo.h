#pragma once
// Locale and screen facts the panel asks the system for.

#include <cstdint>

namespace SystemInfo {

inline constexpr int32_t LocaleJapanese = 1041;
inline constexpr int32_t LocaleEnglishUS = 1033;

// The system default locale identifier: 1041 when the process locale
// (LC_ALL, LC_CTYPE or LANG) names Japanese ("ja..."), else 1033. A value
// set with SetSystemDefaultLCID wins (tests, hosts that know better).
int32_t GetSystemDefaultLCID();
void SetSystemDefaultLCID(int32_t lcid);  // 0 goes back to the process locale

// Twips per screen pixel (15 at 96 dpi). A widget back end sets the ratio
// of its screen; until then 15 in both directions.
float TwipsPerPixelX();
float TwipsPerPixelY();
void SetTwipsPerPixel(float x, float y);

}  // namespace SystemInfo
