// SPDX-License-Identifier: Apache-2.0
// Prints the syntax tree of «1 + 2 * 3» through the installed library, the
// way the kvo driver does: the parse takes care of its own stack and prints
// to std::cout, its output unless another is set. Places an offset with the
// installed line index too.

#include <kvo/core/LineIndex.h>
#include <kvo/core/Parser/Parser.h>
#include <kvo/core/Tokenizer.h>
#include <kvo/core/Tools.h>

int main() {
    kvo::Tokenizer tokenizer;
    kvo::Parser parser;
    parser.parse(tokenizer.scan("1 + 2 * 3"));
    const bool parsed = parser.exceeded == kvo::ParseLimit::None && kvo::padRight("", 1) == " ";
    const bool placed = kvo::LineIndex("1 +\n2").at(4) == kvo::LineColumn{2, 1};
    return parsed && placed ? 0 : 1;
}
