#include "search/proposal_memo.h"

#include <deque>
#include <mutex>

#include "fit/proposals.h"

namespace odesearch {

namespace {

/// What the proposals depend on.
struct Key {
    std::vector<double> t, y;
    int order;
    bool with_g;
    bool operator==(const Key &o) const { return order == o.order && with_g == o.with_g && t == o.t && y == o.y; }
};

struct Entry {
    Key key;
    std::shared_ptr<const std::vector<Equation>> proposals;
};

/// Data sets kept: a process serves one job, or a test a few at a time.
const size_t KEPT = 4;

} // namespace

std::shared_ptr<const std::vector<Equation>> proposals_of(const MeasuredData &data, int order, bool with_g)
{
    static std::mutex lock;
    static std::deque<Entry> kept;
    Key key{data.t_dane, data.y_dane, order, with_g};
    // Held while the proposals are made: the searches that want the same
    // would make them again, and they cost little beside a search.
    const std::lock_guard<std::mutex> hold(lock);
    for (const Entry &e : kept)
        if (e.key == key)
            return e.proposals;
    auto made = std::make_shared<const std::vector<Equation>>(propose_structures(data, order, with_g));
    if (kept.size() == KEPT)
        kept.pop_front();
    kept.push_back({std::move(key), made});
    return made;
}

} // namespace odesearch
