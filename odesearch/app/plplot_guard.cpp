#include "app/plplot_guard.h"

#include <csetjmp>

#include <plplot/plplot.h>

namespace odesearch {

namespace {

/// Where an error after which PLplot would end the program resumes: the
/// guarded call that runs (one at a time; PLplot has one state per process).
std::jmp_buf *resume_after_exit = nullptr;

/// PLplot's handler of those errors. PLplot would print the message, end
/// itself (plend) and the program once it returns; it jumps back into the
/// guarded call instead, which ends PLplot as PLplot would have done next.
/// The frames it leaves are PLplot's own, written in C, and those of a
/// drawing, which hold no object with a destructor: leaving them with a jump
/// skips no destructor (a C++ exception could not pass PLplot's C frames).
extern "C" int on_plplot_exit(const char *)
{
    std::longjmp(*resume_after_exit, 1);
}

/// Calls step(context); false when an error after which PLplot would end the
/// program ended it.
bool guarded(void (*step)(void *), void *context)
{
    std::jmp_buf resume;
    resume_after_exit = &resume;
    plsexit(on_plplot_exit);
    // Changed only once the jump has come back: no local changes between
    // setjmp and longjmp, so none needs to be volatile.
    bool completed = true;
    if (setjmp(resume) != 0)
        completed = false;
    else
        step(context);
    plsexit(nullptr);
    resume_after_exit = nullptr;
    return completed;
}

/// Set to 1 by PLplot when one of its calls is aborted; the message goes to
/// `abort_message` instead of standard error. PLplot writes it there without
/// a bound: its messages are short texts of its own.
PLINT aborted = 0;
char abort_message[1024];

/// One page to draw and what became of its writes.
struct Page {
    std::FILE *out;
    const char *device;
    void (*draw)(const void *page);
    const void *page;
    bool written;
};

void draw_page(void *context)
{
    Page &p = *static_cast<Page *>(context);
    plsdev(p.device);
    plsfile(p.out);
    plsError(&aborted, abort_message);
    p.draw(p.page);
    pleop();
    // The driver has written all of the page by its end and afterwards
    // only closes the stream, so every byte of it is checked here.
    p.written = std::fflush(p.out) == 0 && std::ferror(p.out) == 0;
}

/// Ends every stream of PLplot and PLplot itself, without a pause, as its
/// own end of the program does.
void end_plplot(void *)
{
    plspause(false);
    plend();
}

} // namespace

bool plplot_page(std::FILE *out, const char *device, void (*draw)(const void *page), const void *page)
{
    aborted = 0;
    Page p{out, device, draw, page, false};
    const bool drawn = guarded(draw_page, &p);
    // PLplot closes the stream at its end once it has set up the device (and
    // forgets it when it closes it before); otherwise it is still ours to close.
    PLINT level = 0;
    plglevel(&level);
    FILE *held = nullptr;
    plgfile(&held);
    const bool ended = guarded(end_plplot, nullptr);
    if (level == 0 && held == out)
        std::fclose(out);
    return drawn && ended && p.written && aborted == 0;
}

} // namespace odesearch
