#pragma once
// Language Server Protocol value types as plain structs. Their JSON conversion lives beside them
// (protocol_json); the server fills them from the syntax layer's byte offsets and positions.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "syntax/text.hpp"

namespace olvex::protocol {

using Position = text::Position;  // zero-based line, UTF-16 column
using Range = text::Range;

enum class DiagnosticSeverity : int { Error = 1, Warning = 2, Information = 3, Hint = 4 };

struct Diagnostic {
    Range range;
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
    std::string source;
    std::string message;
    bool operator==(const Diagnostic&) const = default;
};

struct Location {
    std::string uri;
    Range range;
    bool operator==(const Location&) const = default;
};

struct TextEdit {
    Range range;
    std::string new_text;
    bool operator==(const TextEdit&) const = default;
};

enum class DocumentHighlightKind : int { Text = 1, Read = 2, Write = 3 };

struct DocumentHighlight {
    Range range;
    DocumentHighlightKind kind = DocumentHighlightKind::Text;
    bool operator==(const DocumentHighlight&) const = default;
};

enum class CompletionItemKind : int {
    Text = 1,
    Method = 2,
    Function = 3,
    Constructor = 4,
    Field = 5,
    Variable = 6,
    Class = 7,
    Interface = 8,
    Module = 9,
    Property = 10,
    Unit = 11,
    Value = 12,
    Enum = 13,
    Keyword = 14,
    Snippet = 15,
    Color = 16,
    File = 17,
    Reference = 18,
    Folder = 19,
    EnumMember = 20,
    Constant = 21,
    Struct = 22,
    Event = 23,
    Operator = 24,
    TypeParameter = 25,
};

enum class SymbolKind : int {
    File = 1,
    Module = 2,
    Namespace = 3,
    Package = 4,
    Class = 5,
    Method = 6,
    Property = 7,
    Field = 8,
    Constructor = 9,
    Enum = 10,
    Interface = 11,
    Function = 12,
    Variable = 13,
    Constant = 14,
    String = 15,
    Number = 16,
    Boolean = 17,
    Array = 18,
    Object = 19,
    Key = 20,
    Null = 21,
    EnumMember = 22,
    Struct = 23,
    Event = 24,
    Operator = 25,
    TypeParameter = 26,
};

}  // namespace olvex::protocol

namespace olvex::protocol {

// Documentation is either a plain string or markup content.
struct Documentation {
    enum class Kind { PlainString, Markdown, PlainText } kind = Kind::PlainString;
    std::string value;
    bool operator==(const Documentation&) const = default;
};

// Absent members are empty optionals; the JSON writer leaves them out.
struct CompletionItem {
    std::string label;
    std::optional<CompletionItemKind> kind;
    std::optional<std::string> detail;
    std::optional<Documentation> documentation;
    std::optional<bool> deprecated;
    std::optional<std::string> sort_text;
    std::optional<std::string> filter_text;
    std::optional<TextEdit> text_edit;
    bool operator==(const CompletionItem&) const = default;
};

struct CompletionList {
    bool is_incomplete = false;
    std::vector<CompletionItem> items;
};

}  // namespace olvex::protocol
