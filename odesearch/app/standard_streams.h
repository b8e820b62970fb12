// The standard streams of the program as it was started: closed ones, and
// pipes whose reader went away.
#ifndef ODESEARCH_STANDARD_STREAMS_H
#define ODESEARCH_STANDARD_STREAMS_H

namespace odesearch {

/// Makes the standard streams safe to use, before anything else is opened:
/// each of the descriptors 0, 1 and 2 that is closed gets the null device,
/// so that no file opened later takes its place (and standard output gets
/// the console's lines, not the log); and a write to a pipe whose reader has
/// gone fails like any other write (SIGPIPE ignored, in every thread, as a
/// disposition is the process's) instead of ending the process. Only the
/// first call looks at the descriptors; every call ignores SIGPIPE again,
/// for a library that set its own in between.
void prepare_standard_streams();

/// Whether standard output was closed when the program started: such an
/// output cannot be written.
bool standard_output_was_closed();

} // namespace odesearch

#endif
