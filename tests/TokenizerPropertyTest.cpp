// SPDX-License-Identifier: Apache-2.0
// Invariants that hold for every text: scanning ends, tokens stand in order
// without overlap, each token's text is exactly its source bytes, all bytes
// between tokens are whitespace or comments, and each token's text is what
// its kind allows (see TokenizerInvariants.cpp).

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Printouts.h"
#include "TokenizerInvariants.h"

namespace {

void expectInvariants(const std::string& text) {
    const std::string problem = kvo::test::tokenizerInvariantViolation(text);
    EXPECT_EQ(problem, "") << "text: " << ::testing::PrintToString(text);
}

TEST(TokenizerProperty, EveryByteAloneAndAfterAnOperand) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string alone(1, static_cast<char>(byte));
        expectInvariants(alone);
        expectInvariants("1 + " + alone);
    }
}

TEST(TokenizerProperty, RandomByteStrings) {
    std::mt19937 random(20261220);
    for (int round = 0; round < 4000; ++round) {
        expectInvariants(kvo::test::randomSteeringText(random, 64));
    }
}

}  // namespace
