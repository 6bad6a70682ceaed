// SPDX-License-Identifier: Apache-2.0
#include "TreeParse.h"

#include "detail/PrattParse.h"
#include "detail/TableTokens.h"

namespace kvo {

ParsedTree parseTree(const TokenTable& table) {
    return detail::PrattParse<detail::TableTokens>(detail::TableTokens(table), 0).primary();
}

}  // namespace kvo
