#include "io/output_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define ODE_GETPID _getpid
#else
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

ReplacedFile::ReplacedFile(const std::string &target) : target_(target)
{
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
    held_.emplace();
    // A fresh name each try: an old temporary file of a killed run may be in the way.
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
    // The file that replaces an existing one keeps its permissions.
    if (fs::exists(status))
        fs::permissions(temporary_, status.permissions(), ec);
}

ReplacedFile::~ReplacedFile()
{
    if (stream_ != nullptr)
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
    const bool written = close_checked(stream_);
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
