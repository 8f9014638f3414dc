/*
 * Settles on one locale tag and turns it into a number format at construction; later queries
 * return that stored format.
 */
#include "platform/desktop/device/env_locale.h"

#include <cstdlib>

namespace sheetlens {
namespace {

std::string TagFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace

// A given tag wins even when it is empty; the environment is read only for nullopt.
EnvLocale::EnvLocale(std::optional<std::string> tag)
    : m_format(NumberFormatForTag(tag ? *tag : TagFromEnvironment())) {}

NumberFormat EnvLocale::CurrentNumberFormat() const {
    return m_format;
}

}  // namespace sheetlens
