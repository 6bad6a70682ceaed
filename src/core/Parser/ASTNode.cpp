#include "ASTNode.h"

#include "../Tools.h"

namespace kvo {

namespace {

// The indentation of a line: at least one space, so the root stands after one.
std::string indentation(int indent) { return padRight(" ", static_cast<std::size_t>(indent)); }

std::string_view lookUp(const std::unordered_map<TokenType, std::string_view>& map,
                        TokenType type) {
    const auto found = map.find(type);
    return found == map.end() ? std::string_view() : found->second;
}

// "PLUS( + )": the type's name and the operator's text. The parser only
// makes nodes of operator types, which both maps hold.
void writeOperator(std::ostream& out, TokenType type) {
    out << lookUp(OPERATOR_MAP_STRREV, type) << "( " << lookUp(OPERATOR_MAP_REV, type) << " )\n";
}

}  // namespace

void ASTNode::log(std::ostream& out, int /*indent*/) const { out << "<Unknown>\n"; }

void BinaryExpressionNode::log(std::ostream& out, int indent) const {
    out << indentation(indent) << "BinaryExpressionNode ";
    writeOperator(out, Operator);
    if (Right != nullptr) {
        Right->log(out, indent + 4);
    }
    if (Left != nullptr) {
        Left->log(out, indent + 4);
    }
}

void PostfixNode::log(std::ostream& out, int indent) const {
    out << indentation(indent) << "Postfix ";
    writeOperator(out, Operator);
    if (operand != nullptr) {
        operand->log(out, indent + 4);
    }
}

void LiteralNode::log(std::ostream& out, int indent) const {
    out << indentation(indent) << "LiteralNode {" << lexerToken.token << "}\n";
}

void IdentifierNode::log(std::ostream& out, int indent) const {
    out << indentation(indent) << "IdentifierNode {" << lexerToken.token << "}\n";
}

}  // namespace kvo
