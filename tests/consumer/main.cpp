// SPDX-License-Identifier: Apache-2.0
// Prints the syntax tree of «1 + 2 * 3» through the installed library, the
// way the kvo driver does: the parse takes care of its own stack and prints
// to std::cout, its output unless another is set. Places an offset with the
// installed line index too, and walks the compact tree, alone and
// through its view.

#include <kvo/lex/Tokenizer.h>
#include <kvo/parse/Parser.h>
#include <kvo/parse/SyntaxView.h>
#include <kvo/parse/Tools.h>
#include <kvo/parse/TreeParse.h>
#include <kvo/source/LineIndex.h>

#include <sstream>
#include <string>

int main() {
    kvo::Tokenizer tokenizer;
    kvo::Parser parser;
    parser.parse(tokenizer.scan("1 + 2 * 3"));
    const bool parsed = parser.exceeded == kvo::ParseLimit::None && kvo::padRight("", 1) == " ";
    const bool placed = kvo::LineIndex("1 +\n2").at(4) == kvo::LineColumn{2, 1};

    const kvo::TokenTable table = tokenizer.scanTable(std::string("1 + 2 * 3"));
    const kvo::SyntaxTree tree = kvo::parseTree(table).tree;
    const kvo::Subtrees subtrees(tree);
    std::ostringstream printed;
    tree.print(printed, table);
    const kvo::NodeId root = tree.root();
    const bool walked = table.text(tree.token(root)) == "+" &&
                        table.text(tree.token(subtrees.left(root))) == "1" &&
                        tree.kind(tree.lastOperand(root)) == kvo::NodeKind::Binary &&
                        printed.str().rfind(" BinaryExpressionNode PLUS", 0) == 0;
    const kvo::SyntaxView view(tree, table);
    std::size_t nodes = 0;
    for (const kvo::NodeId node : view.postorder()) {
        nodes += view.children(node).size() + (node == view.root() ? 1 : 0);
    }
    const bool viewed = nodes == view.size() && view.text(view.children(root)[0]) == "1" &&
                        view.place(root) == kvo::LineColumn{1, 3};
    return parsed && placed && walked && viewed ? 0 : 1;
}
