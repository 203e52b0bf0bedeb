#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/append_file.h"

namespace korva {

namespace {

constexpr int APPEND_FLAGS = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
constexpr mode_t TEXT_MODE = 0666;  // less the process's umask

int descriptor(const AppendFile& file) {
    return static_cast<int>(file.handle);
}

// flock belongs to the open file description: two openings exclude each
// other whether they are in two processes or in one.
class ExclusiveLock {
  public:
    explicit ExclusiveLock(int fd) : fd_(fd) {
        int result;
        do result = flock(fd_, LOCK_EX);
        while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    ~ExclusiveLock() {
        if (held_) flock(fd_, LOCK_UN);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

// The whole text; a write cut short by a signal goes on with the rest,
// still under the lock.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

AppendFile::~AppendFile() {
    if (handle >= 0) close(descriptor(*this));
}

bool open_append_file(const std::filesystem::path& path, AppendFile& file) {
    int fd = open(path.c_str(), APPEND_FLAGS | O_CREAT | O_EXCL, TEXT_MODE);
    file.created = fd >= 0 || errno != EEXIST;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), APPEND_FLAGS);
    file.handle = fd;
    return fd >= 0;
}

bool append_locked(AppendFile& file, std::string_view text, AppendWhen when, LineEnds) {
    const int fd = descriptor(file);
    if (fd < 0) return false;
    const ExclusiveLock lock(fd);
    struct stat before;
    if (!lock.held() || fstat(fd, &before) != 0) return false;
    if (when == AppendWhen::ONLY_INTO_EMPTY && before.st_size != 0) return true;
    if (write_all(fd, text)) return true;
    // A full disk: the part written is taken back, so that no text stays
    // cut (nothing more can be done when that fails too).
    [[maybe_unused]] const int taken_back = ftruncate(fd, before.st_size);
    return false;
}

}  // namespace korva
