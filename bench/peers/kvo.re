// SPDX-License-Identifier: Apache-2.0
// A re2c scanner for the kvo token rules (docs/language.md), building the
// same records as kvo. One definition, three programs:
//
//   re2c        the records pushed into a plain std::vector, torn down at exit
//   re2c_tuned  (-DTUNED) as a careful engineer ships it: a counting pass, the
//               vector reserved to the exact count, no teardown at exit
//
// The rules are written for re2c's longest match, which here gives what
// kvo's first-rule-that-applies reader gives: every table word that is the
// start of a longer one is itself in the tables (so the longer one is also
// the one kvo tries first), keywords tie with identifiers only on the whole
// word, and a number is the only token that begins with a digit.

#include "Peer.h"

namespace {

template <typename Sink>
void scan(const std::string& text, Sink& sink) {
    using peer::kinds::delimiter;
    using peer::kinds::identifier;
    using peer::kinds::keyword;
    using peer::kinds::number;
    using peer::kinds::op;
    using peer::kinds::string;
    using peer::kinds::unknown;

    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    // The std::string's own NUL after the text is the sentinel; a NUL before
    // it is an ordinary (unknown) byte.
    const unsigned char* const limit = begin + text.size();
    const unsigned char* cursor = begin;
    const unsigned char* marker = begin;
    // The end token comes only after a gap (whitespace or a comment) or on
    // an empty text.
    bool afterGap = true;
    for (;;) {
        const unsigned char* const start = cursor;
        const auto emit = [&](std::string_view kind) {
            sink.token(kind, static_cast<int32_t>(start - begin),
                       static_cast<int32_t>(cursor - begin));
            afterGap = false;
        };
        /*!re2c
        re2c:define:YYCTYPE = "unsigned char";
        re2c:define:YYCURSOR = cursor;
        re2c:define:YYMARKER = marker;
        re2c:define:YYLIMIT = limit;
        re2c:yyfill:enable = 0;
        re2c:eof = 0;

        whitespace = [\x08\t\n\r ];
        idchar = [a-zA-Z0-9$_];
        exponent = [eE] [+-]? [0-9]*;

        $ {
            if (afterGap) {
                sink.endToken();
            }
            return;
        }

        whitespace+ { afterGap = true; continue; }
        "//" [^\n]* "\n"? { afterGap = true; continue; }
        "/*" ([^*] | "*"+ [^*/])* "*"+ "/" { afterGap = true; continue; }
        // Without a closing "*/" the comment runs to the end of the text: the
        // rule above is longer wherever a "*/" follows.
        "/*" ([^*] | "*"+ [^*/])* "*"* { afterGap = true; continue; }

        ["] ([^"\\] | [\\] [^])* ["] { emit(string); continue; }
        // Unterminated: to the end of the text, a lone last backslash included.
        ["] ([^"\\] | [\\] [^])* [\\]? { emit(string); continue; }

        [1-9] [0-9]* ("." [0-9]*)? exponent? { emit(number); continue; }
        "0" { emit(number); continue; }
        "0b" [01]* ("." [01]*)? { emit(number); continue; }
        "0x" [0-9a-fA-F]* ("." [0-9a-fA-F]*)? { emit(number); continue; }
        "0." [0-9]* exponent? { emit(number); continue; }
        "0" [ac-wyzA-Z0-9] [0-7]* ("." [0-7]*)? { emit(number); continue; }

        "implements" | "protected" | "interface" | "continue" | "private" | "finally"
            | "extends" | "default" | "throws" | "switch" | "return" | "public" | "assert"
            | "false" | "while" | "throw" | "class" | "catch" | "break" | "null" | "true"
            | "enum" | "else" | "case" | "new" | "try" | "for" | "if" | "do"
            { emit(keyword); continue; }
        [a-zA-Z$_] idchar* { emit(identifier); continue; }

        "->" | "::" | [[\](){};,:.] { emit(delimiter); continue; }
        "==" | "!=" | "<=" | ">=" | "&&" | "||" | "++" | "--" | "<<" | ">>"
            | "+=" | "-=" | "*=" | "/=" | "%=" | "&=" | "|=" | "^="
            | [-+*/%<>^!~&|=] { emit(op); continue; }

        // One well-formed UTF-8 sequence is one unknown token; any other
        // byte is one by itself.
        [\xC2-\xDF] [\x80-\xBF]
            | "\xE0" [\xA0-\xBF] [\x80-\xBF]
            | [\xE1-\xEC\xEE\xEF] [\x80-\xBF]{2}
            | "\xED" [\x80-\x9F] [\x80-\xBF]
            | "\xF0" [\x90-\xBF] [\x80-\xBF]{2}
            | [\xF1-\xF3] [\x80-\xBF]{3}
            | "\xF4" [\x80-\x8F] [\x80-\xBF]{2}
            { emit(unknown); continue; }
        [^] { emit(unknown); continue; }
        */
    }
}

}  // namespace

int main(int argc, char** argv) {
    const peer::Arguments arguments = peer::parseArguments(argc, argv);
    const std::string text = peer::readFile(arguments.path);
#ifdef TUNED
    // The list, the text and the sinks are never freed: the kernel takes the
    // memory back at exit faster than a teardown would.
    peer::CountSink counter;
    scan(text, counter);
    auto* records = new std::vector<peer::Record>();
    records->reserve(counter.count);
    peer::ListSink sink{*records, text.data()};
    scan(text, sink);
    peer::report(*records, arguments.sum);
    std::_Exit(0);
#else
    std::vector<peer::Record> records;
    peer::ListSink sink{records, text.data()};
    scan(text, sink);
    peer::report(records, arguments.sum);
    return 0;
#endif
}
