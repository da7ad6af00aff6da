#include "ProgramLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "SysUtils.h"

namespace {

int OpenLockFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // A folder the user may read but not write: an existing lock file still
    // serves (flock needs no write access).
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd;
}

bool TryFlock(int fd, bool shared = false) {
    for (;;) {
        if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

TProgramLock &TProgramLock::operator=(TProgramLock &&other) noexcept {
    if (this != &other) {
        Release();
        FFd = other.FFd;
        other.FFd = -1;
    }
    return *this;
}

void TProgramLock::Release() {
    if (FFd < 0) return;
    ::flock(FFd, LOCK_UN);
    ::close(FFd);
    FFd = -1;
}

std::string ProgramLockFile(const std::string &programFolder) {
    return IncludeTrailingPathDelimiter(programFolder) + "tarnwick.lock";
}

TProgramLock AcquireLockFile(const std::string &path, int waitMs, bool shared) {
    TProgramLock lock;
    int fd = OpenLockFile(path);
    if (fd < 0) return lock;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        if (TryFlock(fd, shared)) {
            lock.FFd = fd;
            return lock;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return lock;
}

TProgramLock AcquireProgramLock(const std::string &programFolder, int waitMs, bool shared) {
    return AcquireLockFile(ProgramLockFile(programFolder), waitMs, shared);
}

namespace {

// The lock of the file, taken at once; false only while another holds it in
// a way that excludes this one.
bool TakeLockAtStart(const std::string &path, bool shared, TProgramLock &lock) {
    lock = AcquireLockFile(path, 0, shared);
    if (lock.Held()) return true;
    if (LockFileHeld(path)) return false;
    // Let go of just now, or no lock file to be had.
    lock = AcquireLockFile(path, 0, shared);
    return true;
}

}  // namespace

bool TakeProgramLockAtStart(const std::string &programFolder, TProgramLock &lock) {
    return TakeLockAtStart(ProgramLockFile(programFolder), true, lock);
}

std::string ProfileLockFile(const std::string &programFolder, const std::string &settingsFileName) {
    // The settings file's folder as it is found, and its name in one letter
    // case: "Work.ini" is found as "work.ini", so they are one profile.
    const std::string settings = ResolvePathCI(IncludeTrailingPathDelimiter(programFolder) + settingsFileName);
    return ExtractFilePath(settings) + LowerCase(ExtractFileName(settings)) + ".lock";
}

bool TakeProfileLockAtStart(const std::string &programFolder, const std::string &settingsFileName,
                            TProgramLock &lock) {
    return TakeLockAtStart(ProfileLockFile(programFolder, settingsFileName), false, lock);
}

bool ProgramLockHeld(const std::string &programFolder) { return LockFileHeld(ProgramLockFile(programFolder)); }

bool LockFileHeld(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // nobody ever took it here
    bool free = TryFlock(fd);
    if (free) ::flock(fd, LOCK_UN);
    ::close(fd);
    return !free;
}
