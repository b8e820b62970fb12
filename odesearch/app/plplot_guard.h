// PLplot's calls with its errors turned into a failure that the caller sees:
// PLplot would otherwise print them and end the program.
#ifndef ODESEARCH_PLPLOT_GUARD_H
#define ODESEARCH_PLPLOT_GUARD_H

#include <cstdio>

namespace odesearch {

/// Draws one page with PLplot's device `device` (a driver of files) into
/// `out`, which PLplot owns from then on and closes: sets up the device and
/// the stream, calls draw(page), which sets up the page, starts PLplot
/// (plinit) and draws, then ends the page and PLplot, which starts afresh
/// for the next page. Returns true when all of it went through, false when PLplot
/// reported an error (one that aborts a call, or one after which PLplot would
/// end the program) or a write to `out` failed; PLplot prints neither.
/// `draw` must hold no object with a destructor (std::vector, std::string)
/// on the stack while it calls PLplot: after an error of the second kind
/// PLplot's call does not return into it.
bool plplot_page(std::FILE *out, const char *device, void (*draw)(const void *page), const void *page);

} // namespace odesearch

#endif
