// The exit codes of odesearch.
#ifndef ODESEARCH_EXIT_CODES_H
#define ODESEARCH_EXIT_CODES_H

namespace odesearch {

/// Exit codes of odesearch (the shell sees them modulo 256).
enum ExitCode {
    EXIT_DONE = 0,        ///< a complete run
    EXIT_USAGE = -1,      ///< fewer than nine arguments
    EXIT_BAD_ORDER = -3,  ///< the order is not a positive whole number
    EXIT_NO_FILE = -4,    ///< the data file cannot be opened
    EXIT_BAD_INITIAL = -5,///< the initial conditions cannot be read
    EXIT_BAD_SAMPLE = -6, ///< a sample line cannot be read
    EXIT_NO_SAMPLES = -7, ///< no sample with a time above 0 to take the step from
    EXIT_NO_MEMORY = -8,  ///< memory ran out
    EXIT_UNWRITTEN = -9   ///< an output could not be written (replaces only EXIT_DONE)
};

} // namespace odesearch

#endif
