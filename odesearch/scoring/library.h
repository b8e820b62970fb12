// What the library needs of the process it runs in.
#ifndef ODESEARCH_LIBRARY_H
#define ODESEARCH_LIBRARY_H

namespace odesearch {

/// Sets, once per process, what the library relies on: GSL's error handler
/// off, so that GSL reports a failure (an allocation above all) as a result
/// that the library checks, instead of aborting the process. Every use of GSL
/// in the library calls it first; no caller needs to.
void prepare_library();

} // namespace odesearch

#endif
