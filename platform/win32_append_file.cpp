// The file opened by its UTF-16 name with FILE_APPEND_DATA and without
// FILE_WRITE_DATA: every WriteFile lands at the end. Shared for reading and
// writing, so that other processes open it meanwhile; LockFileEx on the
// whole file for each write.
#include <string>

#include "platform/append_file.h"
#include "platform/win32_windows.h"

namespace korva {

namespace {

constexpr DWORD APPEND_ACCESS = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE handle_of(const AppendFile& file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

HANDLE open_with(const std::filesystem::path& path, DWORD disposition) {
    return CreateFileW(path.c_str(), APPEND_ACCESS, SHARE_ALL, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole file's range, from its start to the largest offset.
class ExclusiveLock {
  public:
    explicit ExclusiveLock(HANDLE handle) : handle_(handle) {
        held_ = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &where_) != 0;
    }
    ~ExclusiveLock() {
        if (held_) UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &where_);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    bool held() const { return held_; }

  private:
    HANDLE handle_;
    OVERLAPPED where_{};
    bool held_ = false;
};

// Text files on Windows end their lines with CR LF.
std::string with_system_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

AppendFile::~AppendFile() {
    if (handle != -1) CloseHandle(handle_of(*this));
}

bool open_append_file(const std::filesystem::path& path, AppendFile& file) {
    HANDLE handle = open_with(path, CREATE_NEW);
    const DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    file.created = error != ERROR_FILE_EXISTS;
    if (error == ERROR_FILE_EXISTS) handle = open_with(path, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

bool append_locked(AppendFile& file, std::string_view text, AppendWhen when, LineEnds ends) {
    if (file.handle == -1) return false;
    const HANDLE handle = handle_of(file);
    const ExclusiveLock lock(handle);
    LARGE_INTEGER size;
    if (!lock.held() || !GetFileSizeEx(handle, &size)) return false;
    if (when == AppendWhen::ONLY_INTO_EMPTY && size.QuadPart != 0) return true;
    const std::string bytes =
        ends == LineEnds::SYSTEM ? with_system_line_ends(text) : std::string(text);
    DWORD written = 0;
    return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

}  // namespace korva
