// Numbers in command-line arguments, read the way sscanf reads their leading
// part, but with the range of the type checked.
#ifndef ODESEARCH_NUMBER_ARG_H
#define ODESEARCH_NUMBER_ARG_H

namespace odesearch {

/// What reading the number at the start of an argument gave.
enum class Reading {
    READ,  ///< a number that fits, stored
    EMPTY, ///< nothing but white space: the value is left as it was
    FAILED ///< no number, or one that does not fit: the value is left as it was
};

/// A whole number that fits an int (leading blanks and '+' allowed, anything
/// after the digits ignored: "12abc" and "2.5" read as 12 and 2).
Reading read_int(const char *arg, int &value);

/// A whole number that fits an unsigned int; a minus sign does not convert.
Reading read_unsigned(const char *arg, unsigned &value);

/// A decimal number whose magnitude is at most the largest float (so not
/// infinite and not NaN), stored as the nearest float.
Reading read_float(const char *arg, float &value);

/// A finite decimal number (not infinite, not NaN, not beyond the largest double).
Reading read_double(const char *arg, double &value);

/// A duration in seconds: a finite decimal number, then optionally (blanks
/// allowed around it) one unit, s (seconds), m (minutes) or h (hours), and
/// nothing else: "90", "90s", "1.5h" and "0.5m" read as 90, 90, 5400 and 30.
/// Anything else after the number fails, as does a duration beyond the
/// largest double.
Reading read_seconds(const char *arg, double &value);

} // namespace odesearch

#endif
