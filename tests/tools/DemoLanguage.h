// The language a demo's windows speak is one of the files it copies into its
// sample folder from "Lang/" beside itself; a name not among them would
// leave the windows on their built-in texts, so it is refused.
#pragma once

#include <cstdio>
#include <string>

#include "SysUtils.h"

inline bool HasLanguageFile(const char *demo, const std::string &language) {
    const std::string lang = ApplicationFolder() + "Lang/";
    if (FileExists(ResolvePathCI(lang + ExtractFileName(language)))) return true;
    std::fprintf(stderr, "%s: there is no language file %s in %s\n", demo, language.c_str(), lang.c_str());
    return false;
}
