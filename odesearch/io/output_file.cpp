#include "io/output_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <share.h>
#include <windows.h>
#define ODE_GETPID _getpid
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define ODE_GETPID getpid
#endif

namespace odesearch {

namespace fs = std::filesystem;

namespace {

/// The absolute form of `name` with its existing part resolved and the rest
/// normalised lexically.
fs::path normalised(const std::string &name)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
    if (ec)
        p = fs::absolute(name, ec).lexically_normal();
    return p;
}

/// The process id in the name of a temporary file of ReplacedFile,
/// `PREFIX` PID `.` N `.tmp` with `prefix` = `.NAME.`, or -1 when `name` is none.
long leftover_pid(const std::string &name, const std::string &prefix)
{
    const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dot = middle.find('.');
    const auto digits = [](const std::string &s) {
        return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dot == std::string::npos || !digits(middle.substr(0, dot)) || !digits(middle.substr(dot + 1)))
        return -1;
    return std::stol(middle.substr(0, dot));
}

#ifdef _WIN32

bool process_runs(long pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Denied access means that it runs.
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

/// Windows removes no file that a process has open.
void remove_unheld(const fs::path &name)
{
    std::error_code ec;
    fs::remove(name, ec);
}

/// Windows keeps the file from being removed while it is open.
void hold(std::FILE *) {}

#else

bool process_runs(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

/// Removes `name` unless a process holds it locked: the id in its name may
/// be of a process of another host or container that shares the folder.
void remove_unheld(const fs::path &name)
{
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        unlink(name.c_str());
    close(fd);
}

/// Locks the temporary file being written for as long as it is open, so that
/// no other process takes it for a leftover.
void hold(std::FILE *f)
{
    flock(fileno(f), LOCK_EX | LOCK_NB);
}

#endif

/// Removes the temporary files of `target` that processes which no longer
/// run left behind (killed before they could remove them).
void remove_leftovers(const fs::path &target)
{
    const std::string prefix = "." + target.filename().string() + ".";
    const long own = static_cast<long>(ODE_GETPID());
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::vector<fs::path> left;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const long pid = leftover_pid(it->path().filename().string(), prefix);
        if (pid >= 0 && pid != own && !process_runs(pid))
            left.push_back(it->path());
    }
    for (const fs::path &name : left)
        remove_unheld(name);
}

} // namespace

bool same_file(const std::string &a, const std::string &b)
{
#ifdef _WIN32
    std::error_code ea, eb;
    const bool a_exists = fs::exists(a, ea), b_exists = fs::exists(b, eb);
    if (a_exists && b_exists) {
        std::error_code ec;
        return fs::equivalent(a, b, ec);
    }
#else
    struct stat sa, sb;
    const bool a_exists = stat(a.c_str(), &sa) == 0, b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
    // A name that exists and one that does not cannot be opened as one file.
    if (a_exists != b_exists)
        return false;
    return normalised(a) == normalised(b);
}

bool close_checked(std::FILE *f)
{
    const bool write_failed = std::ferror(f) != 0;
    return std::fclose(f) == 0 && !write_failed;
}

bool flush_checked(std::FILE *f)
{
    return std::fflush(f) == 0 && std::ferror(f) == 0;
}

std::FILE *stream_named(const std::string &name, const std::vector<std::FILE *> &streams)
{
#ifdef _WIN32
    // Without inode numbers; such a target is open and cannot be replaced there.
    (void)name, (void)streams;
#else
    struct stat named;
    if (stat(name.c_str(), &named) != 0)
        return nullptr;
    for (std::FILE *stream : streams) {
        struct stat open_one;
        if (fstat(fileno(stream), &open_one) == 0 && open_one.st_dev == named.st_dev &&
            open_one.st_ino == named.st_ino)
            return stream;
    }
#endif
    return nullptr;
}

std::FILE *open_held(const std::string &name, bool &held_elsewhere)
{
    held_elsewhere = false;
#ifdef _WIN32
    // Denying other writers is Windows' lock.
    std::FILE *f = _fsopen(name.c_str(), "w", _SH_DENYWR);
#else
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file system without locks refuses with another error: the file is written as without them.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            close(fd);
            held_elsewhere = true;
            return nullptr;
        }
        if (ftruncate(fd, 0) != 0) {
            close(fd);
            return nullptr;
        }
    }
    std::FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        return nullptr;
    }
#endif
    if (f != nullptr)
        std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    return f;
}

ReplacedFile::ReplacedFile(const std::string &target, const std::vector<std::FILE *> &streams) : target_(target)
{
    if (std::FILE *open_one = stream_named(target, streams)) {
        stream_ = open_one;
        borrowed_ = true;
        return;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        stream_ = std::fopen(target.c_str(), "w");
        return;
    }
    if (fs::exists(status)) {
        target_ = fs::canonical(target, ec).string();
        if (ec)
            return;
    }
    const fs::path place(target_);
    remove_leftovers(place);
    held_.emplace();
    // A fresh name each try: a file left by an earlier process of this id may be in the way.
    for (int attempt = 0; attempt < 100 && stream_ == nullptr; attempt++) {
        fs::path name = place;
        name.replace_filename("." + place.filename().string() + "." + std::to_string(ODE_GETPID()) + "." +
                              std::to_string(attempt) + ".tmp");
        temporary_ = name.string();
        stream_ = std::fopen(temporary_.c_str(), "wx");
        if (stream_ == nullptr && errno != EEXIST)
            break;
    }
    if (stream_ == nullptr) {
        temporary_.clear();
        return;
    }
    hold(stream_);
    // The file that replaces an existing one keeps its permissions.
    if (fs::exists(status))
        fs::permissions(temporary_, status.permissions(), ec);
}

ReplacedFile::~ReplacedFile()
{
    if (stream_ != nullptr && !borrowed_)
        std::fclose(stream_);
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
}

bool ReplacedFile::commit()
{
    if (stream_ == nullptr)
        return false;
    const bool written = borrowed_ ? flush_checked(stream_) : close_checked(stream_);
    stream_ = nullptr;
    if (!written || temporary_.empty())
        return written;
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec)
        return false;
    temporary_.clear();
    return true;
}

} // namespace odesearch
