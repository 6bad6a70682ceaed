// Prints the syntax tree of «1 + 2 * 3» through the installed library, the
// way the kvo driver does: the parse takes care of its own stack.

#include <kvo/core/Parser/Parser.h>
#include <kvo/core/Tokenizer.h>
#include <kvo/core/Tools.h>

#include <iostream>

int main() {
    kvo::Tokenizer tokenizer;
    kvo::Parser parser;
    parser.output = &std::cout;
    parser.parse(tokenizer.scan("1 + 2 * 3"));
    return parser.exceeded == kvo::ParseLimit::None && kvo::padRight("", 1) == " " ? 0 : 1;
}
