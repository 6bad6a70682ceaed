// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "../base/Utf8.h"
#include "../base/WorkThreads.h"
#include "../source/SourceBytes.h"
#include "Lexer.h"
#include "ScanSettings.h"
#include "Token.h"
#include "TokenList.h"
#include "TokenTable.h"
#include "Vocabulary.h"

namespace kvo {

// Cuts a source text into tokens. Holds its cursor, how to use threads and
// how the last scan went. Like its cursor, one Tokenizer serves one thread
// at a time.
class Tokenizer {
public:
    Lexer hmx;
    ScanSettings settings;
    ScanReport report;
    // The threads of its parallel steps, which a caller may share with the
    // reader, the line index and the printout: as many as the CPUs this
    // process may run on, unless set.
    WorkThreads threads;

    // Tokenizes the whole text from its first byte. The list ends with the
    // end token ("EOL", no kind name) when the text is empty or its last
    // token is followed by whitespace or a comment. A large text is cut into
    // pieces tokenized on several threads at once.
    TokenList scan(std::string input);
    // The same tokens as a compact table, which takes the text: 8 bytes a
    // token. Leaves the cursor as it was.
    TokenTable scanTable(SourceBytes input);

    // Reads the next token at the cursor.
    Token scope();
    IdentifierToken readIndetifier();
    StringToken readString();
    void skipOneLineComment();
    void skipMultiLineComment();
};

}  // namespace kvo
