// Files that a run writes: which names lead to the same file, and writing a
// file so that a failure leaves what was there before.
#ifndef ODESEARCH_OUTPUT_FILE_H
#define ODESEARCH_OUTPUT_FILE_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/signals.h"

namespace odesearch {

/// Whether the names `a` and `b` lead to the same file: the same file where
/// both exist (through whatever links), the same normalised absolute path
/// where neither does.
bool same_file(const std::string &a, const std::string &b);

/// Closes `f`; false when a write to it failed or the close itself did.
bool close_checked(std::FILE *f);

/// Flushes `f`, which stays open; false when a write to it failed or the flush did.
bool flush_checked(std::FILE *f);

/// The one of the open `streams` whose file `name` leads to (the same device
/// and inode), or null: an output that names standard output by another
/// name, such as /dev/stdout, or the file it was redirected to.
std::FILE *stream_named(const std::string &name, const std::vector<std::FILE *> &streams);

/// Opens `name` to write from its start for as long as it is open (a log),
/// a line at a time. Where the platform locks files, a regular file is
/// locked for writing first and emptied only then: one that another process
/// holds is left as it was, with null returned and `held_elsewhere` set.
/// Null without it when the file cannot be opened.
std::FILE *open_held(const std::string &name, bool &held_elsewhere);

/// A file written in full or not at all. A regular file (or a name that does
/// not exist yet) is written under a new temporary name beside it,
/// `.NAME.PID.N.tmp`, and renamed over it only by commit(); anything else that
/// exists (a device, a pipe) is written in place, as it cannot be replaced.
/// While the temporary file exists SIGINT and SIGTERM are held back, so that a
/// signal that ends the program comes after it was renamed or removed and
/// never leaves it behind; the temporary files that processes killed outright
/// left beside the same target are removed (those of a process that still
/// runs, or that another holds locked, stay).
class ReplacedFile {
public:
    /// Creates the file to write; stream() is null when that fails. A target
    /// that is the file of one of the open `streams` (stream_named) is that
    /// stream, written as it stands: a redirected standard output keeps what
    /// it holds and gets the file after it.
    explicit ReplacedFile(const std::string &target, const std::vector<std::FILE *> &streams = {});
    /// Removes the temporary file unless commit() put it in place.
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile &) = delete;
    ReplacedFile &operator=(const ReplacedFile &) = delete;

    /// Where to write, or null.
    std::FILE *stream() const { return stream_; }

    /// Closes the stream (flushes one of `streams`) and puts the file in place
    /// of the target; false (and the target as it was) when the file could not
    /// be created, a write or the close failed, or the rename did.
    bool commit();

private:
    /// Constructed before the temporary file is made, destroyed after it is gone.
    std::optional<InterruptsHeld> held_;
    /// The file the name leads to (links followed), renamed over in the end.
    std::string target_;
    /// The temporary file, or empty when the target is written in place.
    std::string temporary_;
    std::FILE *stream_ = nullptr;
    /// stream_ is one of the streams given, never closed here.
    bool borrowed_ = false;
};

} // namespace odesearch

#endif
