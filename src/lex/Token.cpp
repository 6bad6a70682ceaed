// SPDX-License-Identifier: Apache-2.0
#include "Token.h"

namespace kvo {

Token makeToken(std::string_view source, TokenType type, int32_t start, int32_t end) {
    // Handled before substr, so `start` and `end` are ignored here and the record keeps range 0 to
    // 0 and an empty kind name.
    if (type == TokenType::END_OF_FILE) {
        Token endToken;
        endToken.token = "EOL";
        return endToken;
    }
    return {kindNameOf(type), start, end,
            source.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))};
}

}  // namespace kvo
