// SPDX-License-Identifier: Apache-2.0
#include "BlockScan.h"

#ifdef KVO_HAS_NEON_PATH

#include <cstdint>
#include <string_view>
#include <vector>

// clang-format off
#include "MasksNeon.h"
#include "BlockReader.h"
// clang-format on

namespace kvo::detail {

// Scans a run of the text through NEON masks, passing what the block reader yields to the rows
// until they take no more.
RunEnd scanRunNeon(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                   std::vector<LongEnd>& longEnds, bool textGoesOn) {
    blockscan::BlockReader<blockscan::NeonMasks> next(text);
    RunRows rows(text, begin, limit, out, longEnds, textGoesOn);
    next.walk(rows, longEnds);
    // The position is asked for anew each round, after the previous take.
    while (rows.take(next(rows.position()))) {
    }
    return rows.end();
}

}  // namespace kvo::detail

#endif
