// Prints the syntax tree of «1 + 2 * 3» through the installed library, the
// way the kvo driver does: the parse runs on a thread with a large stack.

#include <kvo/core/Parser/Parser.h>
#include <kvo/core/Tokenizer.h>
#include <kvo/core/Tools.h>

#include <iostream>
#include <utility>

int main() {
    kvo::Tokenizer tokenizer;
    kvo::Parser parser;
    parser.output = &std::cout;
    kvo::TokenList tokens = tokenizer.scan("1 + 2 * 3");
    const bool ran =
        kvo::runWithStack(kvo::LARGE_STACK_BYTES, [&] { parser.parse(std::move(tokens)); });
    return ran && parser.exceeded == kvo::ParseLimit::None ? 0 : 1;
}
