// The variable and the file in UTF-16: the ANSI forms would turn letters
// outside the code page into '?'.
#include <windows.h>

#include <cstdlib>
#include <cwctype>
#include <vector>

#include "platform/win32_text.h"
#include "serial/wire_log_file.h"

namespace korva {

std::string wire_log_variable() {
    const wchar_t* value = _wgetenv(L"KORVA_WIRE_LOG");
    return value == nullptr ? std::string() : utf8_of(value);
}

namespace {

// Win32 takes a device's name followed by an extension for the device:
// "COM3.log" is the port COM3, "nul.txt" the null device.
bool names_a_device(const std::wstring& name) {
    std::wstring base = name.substr(0, name.find(L'.'));
    for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
    return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) &&
           base[3] >= L'1' && base[3] <= L'9';
}

// A file whose name is a device's, by its full path in the \\?\ form, which
// names files only; any other path as it is.
std::wstring file_path(const std::string& path) {
    const std::wstring wide = wide_of(path);
    const std::size_t slash = wide.find_last_of(L"\\/:");
    const std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
    if (!names_a_device(name)) return wide;
    // The folder's full path: the whole path's would be the device's.
    const std::wstring folder =
        slash == std::wstring::npos ? L"." : wide.substr(0, slash + (wide[slash] == L':' ? 1 : 0));
    const std::wstring asked = folder.empty() ? L"\\" : folder;
    std::vector<wchar_t> full(GetFullPathNameW(asked.c_str(), 0, nullptr, nullptr) + 1);
    const DWORD n =
        GetFullPathNameW(asked.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return wide;
    std::wstring whole(full.data(), n);
    if (whole.back() != L'\\') whole += L'\\';
    whole += name;
    if (whole.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + whole.substr(2);
    return L"\\\\?\\" + whole;
}

}  // namespace

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(file_path(path).c_str(), wide_of(mode).c_str());
}

bool remove_file(const std::string& path) {
    return _wremove(file_path(path).c_str()) == 0;
}

std::FILE* open_to_append(const std::string& path) {
    return open_file(path, "ab");
}

}  // namespace korva
