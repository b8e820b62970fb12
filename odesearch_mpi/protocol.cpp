#include "protocol.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <mpi.h>

namespace odesearch {

namespace {

/// Ends the whole job once a line on standard error has said how it broke
/// the protocol.
[[noreturn]] void end_job()
{
    MPI_Abort(MPI_COMM_WORLD, 1);
    // MPI_Abort does not return; should it, the process must not go on.
    std::abort();
}

} // namespace

void Message::fault() const
{
    std::fprintf(stderr, "Chybna zprava od procesu %d (druh %d)!\n", source, tag);
    end_job();
}

std::optional<int> message_count(size_t size)
{
    if (size > static_cast<size_t>(INT_MAX))
        return std::nullopt;
    return static_cast<int>(size);
}

bool take_message(int source, Message &m)
{
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(source, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (!arrived)
        return false;
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    m.source = status.MPI_SOURCE;
    m.tag = status.MPI_TAG;
    m.bytes.resize(static_cast<size_t>(size));
    MPI_Recv(m.bytes.data(), size, MPI_BYTE, m.source, m.tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return true;
}

void send_bytes(int to, Tag tag, const void *bytes, size_t size)
{
    const std::optional<int> count = message_count(size);
    if (!count) {
        std::fprintf(stderr, "Zprava pro proces %d (druh %d) je prilis velka!\n", to, tag);
        end_job();
    }
    MPI_Send(bytes, *count, MPI_BYTE, to, tag, MPI_COMM_WORLD);
}

double seconds_until(std::chrono::steady_clock::time_point deadline)
{
    if (deadline == std::chrono::steady_clock::time_point::max())
        return INFINITY;
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

std::chrono::steady_clock::time_point deadline_in(double seconds)
{
    // Beyond a century the clock's range would overflow; such a limit is none.
    const double longest = 100 * 365.25 * 24 * 3600;
    if (!(seconds <= longest))
        return std::chrono::steady_clock::time_point::max();
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void end_together()
{
    // A blocking barrier would keep a core busy while process 0 still works.
    MPI_Request barrier;
    MPI_Ibarrier(MPI_COMM_WORLD, &barrier);
    Message dropped;
    for (int all_here = 0; !all_here;) {
        while (take_message(MPI_ANY_SOURCE, dropped)) {
        }
        MPI_Test(&barrier, &all_here, MPI_STATUS_IGNORE);
        if (!all_here)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace odesearch
