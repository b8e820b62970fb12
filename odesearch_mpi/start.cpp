/*
 * Reads the command line and the data without printing, then lets the processes compare results so
 * that all reach the same verdict. Failure to load is kept as a code and a text rather than
 * thrown, because agree_on_start() is collective and a process that stayed away would leave the
 * others waiting. Codes and fingerprints go to everyone; the text of a refusal travels separately,
 * and only to process 0.
 */
#include "start.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <sstream>
#include <vector>

#include <mpi.h>

#include "protocol.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define ODE_DUP _dup
#define ODE_DUP2 _dup2
#define ODE_CLOSE _close
#define ODE_OPEN_NULL() _open("NUL", _O_WRONLY)
#else
#include <fcntl.h>
#include <unistd.h>
#define ODE_DUP dup
#define ODE_DUP2 dup2
#define ODE_CLOSE close
#define ODE_OPEN_NULL() open("/dev/null", O_WRONLY)
#endif

namespace odesearch {

namespace {

/// Standard output and standard error go to the null device while it lives;
/// when they cannot be put back afterwards, they are left as they are.
class Silenced {
public:
    Silenced() : out(ODE_DUP(1)), err(ODE_DUP(2))
    {
        // The null device is opened only when both descriptors could be duplicated; otherwise the
        // output stays as it was.
        const int null = out >= 0 && err >= 0 ? ODE_OPEN_NULL() : -1;
        if (null < 0)
            return;
        // Text buffered before the switch must still reach the real streams; the destructor
        // flushes again so that text buffered during the silence goes to the null device.
        std::fflush(stdout);
        std::fflush(stderr);
        ODE_DUP2(null, 1);
        ODE_DUP2(null, 2);
        ODE_CLOSE(null);
    }
    ~Silenced()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            const int saved = fd == 1 ? out : err;
            if (saved >= 0) {
                ODE_DUP2(saved, fd);
                ODE_CLOSE(saved);
            }
        }
    }
    Silenced(const Silenced &) = delete;
    Silenced &operator=(const Silenced &) = delete;

private:
    const int out;
    const int err;
};

/// FNV-1a over the bytes of `values` and their number, added to `hash`.
void mix(uint64_t &hash, const std::vector<double> &values)
{
    // The length goes in first, so that moving a value from one vector to the next changes the
    // hash: {1}, {2, 3} differs from {1, 2}, {3}. Bytes are compared, not values, so 0.0 and -0.0
    // differ too.
    const uint64_t n = values.size();
    const auto add = [&hash](const void *bytes, size_t size) {
        for (size_t i = 0; i < size; i++) {
            hash ^= static_cast<const unsigned char *>(bytes)[i];
            hash *= 1099511628211u;
        }
    };
    add(&n, sizeof n);
    add(values.data(), values.size() * sizeof(double));
}

/// What a process hands in to the agreement.
struct Report {
    // Two fields of 8 bytes leave no padding, so the struct can be exchanged as plain bytes.
    int64_t rc;
    uint64_t fingerprint;
};

uint64_t fingerprint(const MeasuredData &data)
{
    uint64_t hash = 14695981039346656037u;
    for (const std::vector<double> *values : {&data.y_poc, &data.t_dane, &data.y_dane})
        mix(hash, *values);
    return hash;
}

/// `text` as one line: with a line feed at its end.
std::string as_line(std::string text)
{
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

} // namespace

QuietStart read_quietly(int argc, char **argv)
{
    QuietStart start;
    {
        // The inner block ends the silence right after parsing; load_data() needs none, as it
        // writes its messages to `said`.
        const Silenced silenced;
        start.parse_rc = parse_command_line(argc, argv, start.p);
    }
    if (start.parse_rc != 0)
        return start;
    std::ostringstream said;
    try {
        start.load_rc = load_data(start.p.vst_soubor, start.p.rad, start.data, said, start.p.reading);
    } catch (const std::bad_alloc &) {
        start.load_rc = EXIT_NO_MEMORY;
        said << "Nedostatek pameti!";
    }
    start.load_message = said.str();
    return start;
}

StartVerdict agree_on_start(const QuietStart &start)
{
    int rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    // The 0 handed in after a failed load is never compared, since the loop below looks at the
    // code first and stops at process 0 if that one failed.
    const Report mine{start.load_rc, start.load_rc == 0 ? fingerprint(start.data) : 0};
    std::vector<Report> all(static_cast<size_t>(processes));
    MPI_Allgather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, MPI_COMM_WORLD);

    StartVerdict verdict;
    // The lowest process at fault decides. If process 1 has different data and process 2 failed to
    // load, everyone gets process 1 and EXIT_BAD_SAMPLE.
    for (int k = 0; k < processes && verdict.process < 0; k++) {
        const Report &r = all[static_cast<size_t>(k)];
        if (r.rc != 0)
            verdict = {static_cast<int>(r.rc), k, ""};
        else if (r.fingerprint != all[0].fingerprint)
            verdict = {EXIT_BAD_SAMPLE, k, ""};
    }
    if (verdict.process <= 0)
        return verdict;
    const std::string prefix = "Proces " + std::to_string(verdict.process) + ": ";
    // Process 0 can word this case by itself, so nothing is sent for it.
    if (all[static_cast<size_t>(verdict.process)].rc == 0) {
        if (rank == 0)
            verdict.message =
                prefix + "vstupni soubor " + start.p.vst_soubor + " obsahuje jina data nez v procesu 0!\n";
    } else if (rank == verdict.process) {
        // This send is matched by the probe and receive of process 0 below; the remaining
        // processes return with an empty message.
        send_bytes(0, TAG_REFUSAL, start.load_message.data(), start.load_message.size());
    } else if (rank == 0) {
        MPI_Status status;
        // The length of the text is unknown here, so the probe finds it before the buffer is made.
        MPI_Probe(verdict.process, TAG_REFUSAL, MPI_COMM_WORLD, &status);
        int size = 0;
        MPI_Get_count(&status, MPI_BYTE, &size);
        std::string said(static_cast<size_t>(size), '\0');
        MPI_Recv(said.data(), size, MPI_BYTE, verdict.process, TAG_REFUSAL, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        verdict.message = prefix + as_line(said);
    }
    return verdict;
}

} // namespace odesearch
