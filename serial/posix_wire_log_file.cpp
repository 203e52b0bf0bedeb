/*
 * Thin wrappers over the C library for the wire log: the KORVA_WIRE_LOG environment variable,
 * which reads as empty when unset, and opening, removing or appending to a file by path.
 */
#include <cstdlib>

#include "serial/wire_log_file.h"

namespace korva {

std::string wire_log_variable() {
    const char* value = std::getenv("KORVA_WIRE_LOG");
    return value == nullptr ? std::string() : std::string(value);
}

std::FILE* open_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool remove_file(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

std::FILE* open_to_append(const std::string& path) {
    return std::fopen(path.c_str(), "ab");
}

}  // namespace korva
