// The one walk over prefix code that evaluation, folding, printing and the
// scorer's indexing share.
#ifndef ODESEARCH_PREFIX_H
#define ODESEARCH_PREFIX_H

#include <utility>
#include <vector>

#include "core/grammar.h"

namespace odesearch {

/// Reads code[0 ... length-1] backwards, so that the operands of a node are
/// on the stack when the node comes, its first operand on top, and returns
/// the value of the whole: leaf(i) is the value of the terminal at i,
/// node(i, a, b) that of the function at i from the values of its first
/// operand a and its second b (`missing` for an operand it does not take).
/// An operand that a code sequence which is not well-formed lacks is
/// `missing` too, as is an empty code. No recursion, so depth is no limit;
/// `stack` is scratch, kept by the caller so that a walk need not allocate.
template <typename Value, typename Leaf, typename Node>
Value walk_prefix(const int *code, int length, std::vector<Value> &stack, Leaf &&leaf, Node &&node,
                  const Value &missing)
{
    if (stack.size() < static_cast<size_t>(length) + 1)
        stack.resize(static_cast<size_t>(length) + 1);
    Value *const bottom = stack.data();
    Value *top = bottom; // one past the last value on the stack
    const auto pop = [&]() -> Value { return top > bottom ? std::move(*--top) : missing; };
    for (int i = length - 1; i >= 0; i--) {
        const int c = code[i];
        if (c < FCE_START) {
            *top++ = leaf(i);
            continue;
        }
        switch (arity(c)) {
        case 2: {
            Value a = pop();
            Value b = pop();
            *top++ = node(i, std::move(a), std::move(b));
            break;
        }
        case 1: {
            Value a = pop();
            *top++ = node(i, std::move(a), missing);
            break;
        }
        default: *top++ = node(i, missing, missing);
        }
    }
    return top > bottom ? std::move(top[-1]) : missing;
}

} // namespace odesearch

#endif
