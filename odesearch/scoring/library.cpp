/*
 * Turns GSL's process-wide error handler off.
 */
#include "scoring/library.h"

#include <mutex>

#include <gsl/gsl_errno.h>

namespace odesearch {

void prepare_library()
{
    static std::once_flag once;
    // Concurrent first callers wait until it is off.
    std::call_once(once, [] { gsl_set_error_handler_off(); });
}

} // namespace odesearch
