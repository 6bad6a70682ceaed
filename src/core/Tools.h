#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kvo {

// `str` widened with spaces to `totalLen` characters; a longer string is
// returned unchanged.
std::string padRight(std::string str, std::size_t totalLen);

// The stack that deep recursion of the parser and the printout needs at the
// nesting limit, with room to spare for unoptimised and instrumented builds.
// Only the pages actually used are ever touched.
inline constexpr std::size_t LARGE_STACK_BYTES = std::size_t{1} << 30U;

// Runs `work` to its end on a thread of its own with a stack of `stackBytes`
// and waits for it. False when no such thread could be started; `work` has
// not run then.
bool runWithStack(std::size_t stackBytes, const std::function<void()>& work);

}  // namespace kvo
