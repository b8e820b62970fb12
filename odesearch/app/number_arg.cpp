#include "app/number_arg.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace odesearch {

namespace {

/// `arg` after its leading white space, as sscanf skips it.
const char *skip_space(const char *arg)
{
    while (std::isspace(static_cast<unsigned char>(*arg)))
        arg++;
    return arg;
}

/// Converts the leading part of `start` with `convert` (a strto* function
/// bound to its base), which must consume at least one character and leave
/// errno alone; `fits` then judges the result. `rest`, when not null, gets
/// what follows the number.
template <typename T, typename Convert, typename Fits>
Reading read_with(const char *arg, Convert convert, Fits fits, T &value, const char **rest = nullptr)
{
    const char *start = skip_space(arg);
    if (*start == '\0')
        return Reading::EMPTY;
    char *end = nullptr;
    errno = 0;
    const auto converted = convert(start, &end);
    if (end == start || errno == ERANGE || !fits(converted))
        return Reading::FAILED;
    value = static_cast<T>(converted);
    if (rest != nullptr)
        *rest = end;
    return Reading::READ;
}

/// The seconds of the unit that `text` (what follows a duration's number)
/// names, blanks around it allowed: 1 for none; 0 for anything else.
double unit_seconds(const char *text)
{
    text = skip_space(text);
    double seconds = 1;
    if (*text == 's' || *text == 'm' || *text == 'h') {
        seconds = *text == 's' ? 1 : *text == 'm' ? 60 : 3600;
        text = skip_space(text + 1);
    }
    return *text == '\0' ? seconds : 0;
}

/// strtod with an underflow (ERANGE with a tiny result) taken as the tiny
/// number it is: the caller judges the magnitude alone.
double strtod_keeping_underflow(const char *s, char **end)
{
    const double v = std::strtod(s, end);
    errno = 0;
    return v;
}

bool finite(double v)
{
    return std::isfinite(v);
}

} // namespace

Reading read_int(const char *arg, int &value)
{
    return read_with(
        arg, [](const char *s, char **end) { return std::strtol(s, end, 10); },
        [](long v) { return v >= INT_MIN && v <= INT_MAX; }, value);
}

Reading read_unsigned(const char *arg, unsigned &value)
{
    // strtoul takes "-1" for the largest value; a seed is never negative.
    if (*skip_space(arg) == '-')
        return Reading::FAILED;
    return read_with(
        arg, [](const char *s, char **end) { return std::strtoul(s, end, 10); },
        [](unsigned long v) { return v <= UINT_MAX; }, value);
}

Reading read_float(const char *arg, float &value)
{
    return read_with(arg, strtod_keeping_underflow, [](double v) { return std::fabs(v) <= FLT_MAX; }, value);
}

Reading read_double(const char *arg, double &value)
{
    return read_with(arg, strtod_keeping_underflow, finite, value);
}

Reading read_seconds(const char *arg, double &value)
{
    double number = 0;
    const char *rest = nullptr;
    const Reading r = read_with(arg, strtod_keeping_underflow, finite, number, &rest);
    if (r != Reading::READ)
        return r;
    // Without the unit's check "1m" would read as the 1 in front of it.
    const double unit = unit_seconds(rest);
    if (unit == 0 || !finite(number * unit))
        return Reading::FAILED;
    value = number * unit;
    return Reading::READ;
}

} // namespace odesearch
