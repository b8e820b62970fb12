// What the processes of a job of many runs say to one another. Process 0
// deals the runs; every other process greets it with the number of its
// places, and then each of its places asks for a run (by the greeting, then
// by sending the outcome of its run or its failure) and is answered with a
// deal: a run, or none, which closes the place. Process 0 tells the others
// to stop their searches; they tell it of a signal they took, and that their
// vector integration differs from GSL's stepper.
#ifndef ODESEARCH_MPI_PROTOCOL_H
#define ODESEARCH_MPI_PROTOCOL_H

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace odesearch {

/// The kinds of message, by their MPI tag.
enum Tag {
    TAG_HELLO = 1,   ///< to 0: an int, the places of the sender, each of which asks for a run
    TAG_OUTCOME = 2, ///< to 0: a finished run (serialize_outcome); its place asks for the next
    TAG_FAILED = 3,  ///< to 0: no bytes; a run threw (out of memory), its place asks for the next
    TAG_SIGNAL = 4,  ///< to 0: an int, the signal the sender took
    TAG_DEAL = 5,    ///< from 0: a Deal for one place that asked
    TAG_STOP = 6,    ///< from 0: no bytes; the searches that go stop after their generation
    TAG_REFUSAL = 7, ///< to 0, before any search: why the data file could not be read
    TAG_MISMATCH = 8 ///< to 0: no bytes; the vector integration differs from GSL's stepper here
};

/// The answer to a place that asked for a run.
struct Deal {
    /// The run to make, or 0: there is none, and the place is closed.
    int run;
    unsigned seed;
    /// Seconds from the sending to the time limit of the job (-t); infinite without one.
    double seconds_left;
};

/// A message that has arrived.
struct Message {
    int source;
    int tag;
    std::vector<char> bytes;

    /// The bytes as one value of type T; a message of another size is a fault of the job.
    template <typename T> T value() const
    {
        if (bytes.size() != sizeof(T))
            fault();
        T v;
        std::memcpy(&v, bytes.data(), sizeof v);
        return v;
    }

    /// Ends the whole job with a message: this message breaks the protocol.
    [[noreturn]] void fault() const;
};

/// Takes the next message from `source` (MPI_ANY_SOURCE: from any process)
/// that has arrived, without waiting. False when none has.
bool take_message(int source, Message &m);

/// `size` bytes as the count of one MPI message, which is an int; none when
/// they are more than an int counts.
std::optional<int> message_count(size_t size);

/// Sends `size` bytes at `bytes` to process `to`; more than one message can
/// hold (message_count) is a fault that ends the whole job with a message.
void send_bytes(int to, Tag tag, const void *bytes, size_t size);

/// Sends `value` as its bytes.
template <typename T> void send_value(int to, Tag tag, const T &value)
{
    send_bytes(to, tag, &value, sizeof value);
}

/// `deadline` as seconds from now, for a Deal.
double seconds_until(std::chrono::steady_clock::time_point deadline);

/// The deadline that lies `seconds` from now (a Deal's seconds_left).
std::chrono::steady_clock::time_point deadline_in(double seconds);

/// The end of this process's part: waits, sleeping between looks, until
/// every process has come here, and drops what was sent to it meanwhile.
void end_together();

} // namespace odesearch

#endif
