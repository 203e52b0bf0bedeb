// Paths are held in UTF-8, as the tree holds all text (on Windows the
// command line is taken in UTF-16 and kept so): made into the system's path
// from UTF-8 and back, never through the ANSI code page, which would turn a
// name with accents into another name.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace korva {

// Text that is not UTF-8 (a name typed at a Windows console comes in its
// code page) is given to the system as it is, as the system takes a narrow
// name, rather than refused.
inline std::filesystem::path system_path(const std::string& utf8) {
    try {
        return std::filesystem::path(
            std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
    } catch (const std::exception&) {
        return std::filesystem::path(utf8);
    }
}

inline std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace korva
