#include "app/standard_streams.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace odesearch {

namespace {

bool prepared = false;
bool output_closed = false;

#ifdef _WIN32

/// Whether `stream` has no file behind it (a program without a console).
bool without_file(std::FILE *stream)
{
    return _fileno(stream) < 0;
}

/// Gives each standard stream without a file the null device; true for standard output.
bool open_closed_streams()
{
    bool out = false;
    for (std::FILE *stream : {stdin, stdout, stderr}) {
        if (!without_file(stream))
            continue;
        out = out || stream == stdout;
        std::freopen("NUL", stream == stdin ? "r" : "w", stream);
    }
    return out;
}

void ignore_broken_pipes() {}

#else

/// Gives each of the descriptors 0 ... 2 that is closed the null device; true for standard output.
bool open_closed_streams()
{
    bool out = false;
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        out = out || fd == 1;
        // open takes the lowest free descriptor: this one, as those below it are open by now.
        open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    return out;
}

void ignore_broken_pipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

#endif

} // namespace

void prepare_standard_streams()
{
    if (!prepared) {
        prepared = true;
        output_closed = open_closed_streams();
    }
    ignore_broken_pipes();
}

bool standard_output_was_closed()
{
    return output_closed;
}

} // namespace odesearch
