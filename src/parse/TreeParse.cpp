// SPDX-License-Identifier: Apache-2.0
#include "TreeParse.h"

#include "detail/PrattParse.h"
#include "detail/TableTokens.h"

namespace kvo {

// Chooses the token reader once, before parsing, by run count; both choices instantiate the same
// parser template.
ParsedTree parseTree(const TokenTable& table) {
    if (table.runCount() == 1) {
        using Flat = detail::TableTokens<FlatRows>;
        return detail::PrattParse<Flat>(Flat(table), 0).primary();
    }
    // Any count but one, zero included, lands here.
    return detail::PrattParse<detail::TableTokens<>>(detail::TableTokens<>(table), 0).primary();
}

}  // namespace kvo
