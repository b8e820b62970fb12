/*
 * Points default requests at one static zero, so requested() needs no null check.
 */
#include "core/stop_request.h"

namespace odesearch {

StopRequest::StopRequest()
{
    static const std::atomic<int> never{0};
    flag = &never;
}

} // namespace odesearch
