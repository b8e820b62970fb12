// Files that a run writes: which names lead to the same file, and writing a
// file so that a failure leaves what was there before.
#ifndef ODESEARCH_OUTPUT_FILE_H
#define ODESEARCH_OUTPUT_FILE_H

#include <cstdio>
#include <optional>
#include <string>

#include "core/signals.h"

namespace odesearch {

/// Whether the names `a` and `b` lead to the same file: the same file where
/// both exist (through whatever links), the same normalised absolute path
/// where neither does.
bool same_file(const std::string &a, const std::string &b);

/// Closes `f`; false when a write to it failed or the close itself did.
bool close_checked(std::FILE *f);

/// A file written in full or not at all. A regular file (or a name that does
/// not exist yet) is written under a new temporary name beside it and renamed
/// over it only by commit(); anything else that exists (a device, a pipe) is
/// written in place, as it cannot be replaced. While the temporary file exists
/// SIGINT and SIGTERM are held back, so that a signal that ends the program
/// comes after it was renamed or removed and never leaves it behind.
class ReplacedFile {
public:
    /// Creates the file to write; stream() is null when that fails.
    explicit ReplacedFile(const std::string &target);
    /// Removes the temporary file unless commit() put it in place.
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile &) = delete;
    ReplacedFile &operator=(const ReplacedFile &) = delete;

    /// Where to write, or null.
    std::FILE *stream() const { return stream_; }

    /// Closes the stream and puts the file in place of the target; false (and
    /// the target as it was) when the file could not be created, a write or
    /// the close failed, or the rename did.
    bool commit();

private:
    /// Constructed before the temporary file is made, destroyed after it is gone.
    std::optional<InterruptsHeld> held_;
    /// The file the name leads to (links followed), renamed over in the end.
    std::string target_;
    /// The temporary file, or empty when the target is written in place.
    std::string temporary_;
    std::FILE *stream_ = nullptr;
};

} // namespace odesearch

#endif
