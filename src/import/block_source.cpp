// Data block sources: each source is cut into tokens, its TYPEs and DATA_BLOCKs are read into
// declarations, and once the user types of every source are known, each block is laid out as
// standard (non-optimized) block access places it.
#include "import/block_source.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace pelorin {

namespace {

// Caps against a hostile source: the parser and the layout recurse once per level of nesting,
// and an array's bounds could ask for billions of elements.
constexpr int kMaxDepth = 32;
constexpr int64_t kMaxElements = 100000;
constexpr int64_t kMaxBound = 2147483647;
constexpr int kMaxBlockNumber = 65535;
constexpr int64_t kDefaultStringLength = 254;
constexpr int64_t kMaxWideStringLength = 16382;
constexpr std::size_t kMaxShownToken = 40;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = upper(c);
    }
    return out;
}

// Whether `text` is `word` (given in upper case), in any case.
bool same_word(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (upper(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes above 127 count as letters, so that a UTF-8 name is one word.
bool is_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// '#' keeps typed literals whole (T#5s, 16#FF).
bool is_word_char(char c) {
    return is_word_start(c) || is_digit(c) || c == '#';
}

bool is_blank(char c) {
    return c != '\n' && static_cast<unsigned char>(c) <= ' ';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// --- Tokens ----------------------------------------------------------------------------------

enum class TokenKind {
    kWord,    // a keyword or a plain name
    kNumber,  // digits, or a typed literal that starts with one
    kName,    // a double-quoted name, without its quotes
    kString,  // a single-quoted text, without its quotes
    kPunct,   // ":=", "..", or one character
    kEnd,
};

struct Token {
    TokenKind kind = TokenKind::kEnd;
    std::string_view text;
    int line = 0;
    bool first_on_line = false;  // nothing but blanks before it on its line
};

// A "//" comment: the comment of the declaration on its line.
struct LineComment {
    int line = 0;
    std::string_view text;
};

struct Lexed {
    std::vector<Token> tokens;  // ends with a kEnd token
    std::vector<LineComment> comments;
};

Lexed lex(std::string_view text) {
    Lexed out;
    std::size_t at = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? 3 : 0;
    int line = 1;
    bool first = true;
    while (at < text.size()) {
        const char c = text[at];
        const std::string_view rest = text.substr(at);
        if (c == '\n') {
            ++line;
            first = true;
            ++at;
            continue;
        }
        if (is_blank(c)) {
            ++at;
            continue;
        }
        if (rest.substr(0, 2) == "//") {
            std::size_t end = text.find('\n', at);
            end = end == std::string_view::npos ? text.size() : end;
            out.comments.push_back({line, trim_blanks(text.substr(at + 2, end - at - 2))});
            at = end;
            continue;
        }
        if (rest.substr(0, 2) == "(*") {
            std::size_t end = text.find("*)", at + 2);
            end = end == std::string_view::npos ? text.size() : end + 2;
            for (std::size_t i = at; i < end; ++i) {
                line += text[i] == '\n' ? 1 : 0;
            }
            first = false;
            at = end;
            continue;
        }
        Token token;
        token.line = line;
        token.first_on_line = first;
        first = false;
        std::size_t end = at + 1;
        if (c == '"' || c == '\'') {
            // A quote left open ends at its line's end, so that one slip does not swallow the
            // rest.
            while (end < text.size() && text[end] != c && text[end] != '\n') {
                // "$'" is a quote inside an S7 text.
                if (c == '\'' && text[end] == '$' && end + 1 < text.size() &&
                    text[end + 1] != '\n') {
                    ++end;
                }
                ++end;
            }
            const bool closed = end < text.size() && text[end] == c;
            // A quote left open, or an empty name, is no name: the parser says what it expected.
            if (!closed || (c == '"' && end == at + 1)) {
                token.kind = TokenKind::kPunct;
                token.text = text.substr(at, (closed ? end + 1 : end) - at);
            } else {
                token.kind = c == '"' ? TokenKind::kName : TokenKind::kString;
                token.text = text.substr(at + 1, end - at - 1);
            }
            at = closed ? end + 1 : end;
            out.tokens.push_back(token);
            continue;
        }
        if (is_word_start(c)) {
            while (end < text.size() && is_word_char(text[end])) {
                ++end;
            }
            token.kind = TokenKind::kWord;
        } else if (is_digit(c)) {
            // A '.' belongs to the number only before a digit: "1..4" is 1, "..", 4.
            while (end < text.size() &&
                   (is_word_char(text[end]) ||
                    (text[end] == '.' && end + 1 < text.size() && is_digit(text[end + 1])))) {
                ++end;
            }
            token.kind = TokenKind::kNumber;
        } else {
            if (rest.substr(0, 2) == ":=" || rest.substr(0, 2) == "..") {
                end = at + 2;
            }
            token.kind = TokenKind::kPunct;
        }
        token.text = text.substr(at, end - at);
        at = end;
        out.tokens.push_back(token);
    }
    Token last;
    last.line = line;
    last.first_on_line = true;
    out.tokens.push_back(last);
    return out;
}

// --- Declarations ----------------------------------------------------------------------------

struct Member;

enum class TypeKind {
    kPlain,   // an elementary type, STRING, WSTRING or DTL
    kStruct,  // STRUCT ... END_STRUCT, or a VAR section
    kArray,
    kNamed,  // a user type ("Tank", UDT 1), or a name that is none
};

struct Type {
    TypeKind kind = TypeKind::kStruct;
    // kPlain: the canonical name ("INT", "STRING[10]"); kNamed: the name as the source writes
    // it, for messages ("\"Tank\"", "UDT 1").
    std::string name;
    int64_t size = 0;  // kPlain: bytes; 0 for BOOL
    char letter = 0;   // kPlain: 'X', 'B', 'W', 'D', or 0
    int64_t low = 0;   // kArray: the bounds as declared
    int64_t high = 0;
    std::vector<Member> members;    // kStruct
    std::unique_ptr<Type> element;  // kArray
};

struct Member {
    std::string name;
    std::string comment;
    std::size_t source = 0;
    int line = 0;
    Type type;
};

struct PlainType {
    std::string_view word;  // as a source may write it, in upper case
    std::string_view name;  // canonical
    int64_t size;
    char letter;
};

constexpr std::array<PlainType, 29> kPlainTypes = {{
    {"BOOL", "BOOL", 0, 'X'},
    {"BYTE", "BYTE", 1, 'B'},
    {"CHAR", "CHAR", 1, 'B'},
    {"SINT", "SINT", 1, 'B'},
    {"USINT", "USINT", 1, 'B'},
    {"WORD", "WORD", 2, 'W'},
    {"INT", "INT", 2, 'W'},
    {"UINT", "UINT", 2, 'W'},
    {"DATE", "DATE", 2, 'W'},
    {"S5TIME", "S5TIME", 2, 'W'},
    {"WCHAR", "WCHAR", 2, 'W'},
    {"DWORD", "DWORD", 4, 'D'},
    {"DINT", "DINT", 4, 'D'},
    {"UDINT", "UDINT", 4, 'D'},
    {"REAL", "REAL", 4, 'D'},
    {"TIME", "TIME", 4, 'D'},
    {"TIME_OF_DAY", "TIME_OF_DAY", 4, 'D'},
    {"TOD", "TIME_OF_DAY", 4, 'D'},
    {"LREAL", "LREAL", 8, 0},
    {"LINT", "LINT", 8, 0},
    {"ULINT", "ULINT", 8, 0},
    {"LWORD", "LWORD", 8, 0},
    {"LTIME", "LTIME", 8, 0},
    {"DATE_AND_TIME", "DATE_AND_TIME", 8, 0},
    {"DT", "DATE_AND_TIME", 8, 0},
    {"LTIME_OF_DAY", "LTIME_OF_DAY", 8, 0},
    {"LTOD", "LTIME_OF_DAY", 8, 0},
    {"LDT", "LDT", 8, 0},
    {"DTL", "DTL", 12, 0},
}};

const PlainType* plain_type(std::string_view word) {
    for (const PlainType& plain : kPlainTypes) {
        if (same_word(word, plain.word)) {
            return &plain;
        }
    }
    return nullptr;
}

struct UserType {
    Type body;          // a kStruct
    std::string error;  // why it could not be read; told only when a block uses it
};

// Keyed by the name in upper case as the source writes it ("\"TANK\"", "UDT 1").
using UserTypes = std::map<std::string, UserType>;

struct Block {
    std::size_t source = 0;
    int line = 0;
    int number = -1;
    std::string name;  // the symbolic name, without quotes
    bool optimized = false;
    std::string instance_of;  // the function block of an instance block
    Type body;                // kStruct, or kNamed for a block of a user type
    std::string error;        // a syntax error
};

// Header lines whose value runs to the end of the line.
constexpr std::array<std::string_view, 5> kHeaderLines = {"TITLE", "AUTHOR", "FAMILY", "NAME",
                                                          "VERSION"};
constexpr std::array<std::string_view, 5> kHeaderFlags = {"KNOW_HOW_PROTECT", "NON_RETAIN",
                                                          "RETAIN", "UNLINKED", "READ_ONLY"};
// Words that end a list of declarations, never a member's name.
constexpr std::array<std::string_view, 5> kEndWords = {"END_STRUCT", "END_VAR", "END_TYPE", "BEGIN",
                                                       "END_DATA_BLOCK"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    for (std::string_view candidate : words) {
        if (same_word(word, candidate)) {
            return true;
        }
    }
    return false;
}

// Reads the TYPEs and DATA_BLOCKs of one source; everything else between them is passed over.
class SourceParser {
  public:
    SourceParser(const std::string& file, std::size_t source, const Lexed& lexed, UserTypes* types,
                 std::vector<Block>* blocks)
        : file_(file),
          source_(source),
          tokens_(lexed.tokens),
          comments_(lexed.comments),
          types_(types),
          blocks_(blocks) {}

    void parse() {
        while (peek().kind != TokenKind::kEnd) {
            const Token& token = peek();
            if (token.first_on_line && is_word("DATA_BLOCK")) {
                take();
                Block block;
                block.source = source_;
                block.line = token.line;
                if (!parse_block(&block, &block.error)) {
                    skip_past("END_DATA_BLOCK");
                }
                blocks_->push_back(std::move(block));
            } else if (token.first_on_line && is_word("TYPE")) {
                take();
                parse_user_type();
            } else {
                take();
            }
        }
    }

  private:
    const Token& peek() const { return tokens_[at_]; }

    const Token& take() {
        const Token& token = tokens_[at_];
        if (token.kind != TokenKind::kEnd) {
            ++at_;
        }
        return token;
    }

    bool is_word(std::string_view word) const {
        return peek().kind == TokenKind::kWord && same_word(peek().text, word);
    }

    bool is_punct(std::string_view punct) const {
        return peek().kind == TokenKind::kPunct && peek().text == punct;
    }

    std::string where(int line) const { return file_ + ":" + std::to_string(line); }

    std::string expected(std::string_view what) const {
        const Token& token = peek();
        std::string shown(token.text.substr(0, kMaxShownToken));
        // Not inside a UTF-8 character.
        while (shown.size() < token.text.size() && !shown.empty() &&
               (static_cast<unsigned char>(token.text[shown.size()]) & 0xC0) == 0x80) {
            shown.pop_back();
        }
        if (token.kind == TokenKind::kEnd) {
            shown = "the end of the source";
        } else if (token.kind == TokenKind::kName) {
            shown = "\"" + shown + "\"";
        } else {
            shown = "'" + shown + "'";
        }
        return "expected " + std::string(what) + " at " + where(token.line) + ", found " + shown;
    }

    bool expect_punct(std::string_view punct, std::string* err) {
        if (!is_punct(punct)) {
            *err = expected("'" + std::string(punct) + "'");
            return false;
        }
        take();
        return true;
    }

    bool expect_word(std::string_view word, std::string* err) {
        if (!is_word(word)) {
            *err = expected(word);
            return false;
        }
        take();
        return true;
    }

    void skip_optional(std::string_view punct) {
        if (is_punct(punct)) {
            take();
        }
    }

    std::string comment_on(int line) const {
        // One comment a line at most, in the order of their lines.
        const auto found = std::lower_bound(
            comments_.begin(), comments_.end(), line,
            [](const LineComment& comment, int wanted) { return comment.line < wanted; });
        return found != comments_.end() && found->line == line ? std::string(found->text)
                                                               : std::string();
    }

    // A block, its number written "DB 20" or "DB20": `prefix` is "DB", "UDT", "FB" or "SFB".
    bool take_numbered(std::string_view prefix, int* number) {
        const Token& token = peek();
        if (token.kind != TokenKind::kWord) {
            return false;
        }
        std::string_view digits;
        const bool apart = same_word(token.text, prefix);
        if (apart) {
            const Token& next = tokens_[at_ + 1];
            if (next.kind != TokenKind::kNumber) {
                return false;
            }
            digits = next.text;
        } else if (token.text.size() > prefix.size() &&
                   same_word(token.text.substr(0, prefix.size()), prefix)) {
            digits = token.text.substr(prefix.size());
        } else {
            return false;
        }
        if (digits.empty() || digits.size() > 5) {
            return false;
        }
        int value = 0;
        for (char c : digits) {
            if (!is_digit(c)) {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > kMaxBlockNumber) {
            return false;
        }
        take();
        if (apart) {
            take();
        }
        *number = value;
        return true;
    }

    // Passes over the tokens to `word` and it, or up to the next block or type of the source.
    void skip_past(std::string_view word) {
        while (peek().kind != TokenKind::kEnd) {
            if (is_word(word)) {
                take();
                return;
            }
            if (peek().first_on_line && (is_word("DATA_BLOCK") || is_word("TYPE"))) {
                return;
            }
            take();
        }
    }

    void skip_line() {
        const int line = peek().line;
        while (peek().kind != TokenKind::kEnd && peek().line == line) {
            take();
        }
    }

    // { name := 'value'; ... }, noting S7_Optimized_Access := 'TRUE'.
    bool skip_attributes(bool* optimized, std::string* err) {
        take();
        int depth = 1;
        while (depth > 0) {
            const Token& token = peek();
            if (token.kind == TokenKind::kEnd) {
                *err = expected("'}'");
                return false;
            }
            if (token.kind == TokenKind::kWord && same_word(token.text, "S7_OPTIMIZED_ACCESS") &&
                tokens_[at_ + 1].kind == TokenKind::kPunct && tokens_[at_ + 1].text == ":=" &&
                tokens_[at_ + 2].kind == TokenKind::kString &&
                same_word(tokens_[at_ + 2].text, "TRUE")) {
                *optimized = true;
            }
            if (token.kind == TokenKind::kPunct) {
                depth += token.text == "{" ? 1 : token.text == "}" ? -1 : 0;
            }
            take();
        }
        return true;
    }

    // The header items a block or a type may have before its body; false when none is next.
    bool skip_header_item(bool* optimized, std::string* err, bool* ok) {
        *ok = true;
        if (is_punct("{")) {
            *ok = skip_attributes(optimized, err);
        } else if (peek().kind == TokenKind::kWord && is_one_of(peek().text, kHeaderLines)) {
            skip_line();
        } else if (peek().kind == TokenKind::kWord && is_one_of(peek().text, kHeaderFlags)) {
            take();
        } else {
            return false;
        }
        return true;
    }

    void parse_user_type() {
        std::string name;
        int number = 0;
        if (peek().kind == TokenKind::kName) {
            name = "\"" + std::string(take().text) + "\"";
        } else if (take_numbered("UDT", &number)) {
            name = "UDT " + std::to_string(number);
        } else {
            return;  // not a type's declaration
        }
        UserType type;
        if (!parse_type_body(&type.body, &type.error)) {
            skip_past("END_TYPE");
        }
        // The first declaration of a name stands.
        types_->emplace(upper_ascii(name), std::move(type));
    }

    bool parse_type_body(Type* body, std::string* err) {
        bool optimized = false;
        bool ok = true;
        while (skip_header_item(&optimized, err, &ok)) {
            if (!ok) {
                return false;
            }
        }
        if (!expect_word("STRUCT", err) || !parse_members("END_STRUCT", 1, &body->members, err)) {
            return false;
        }
        skip_optional(";");
        return expect_word("END_TYPE", err);
    }

    bool parse_block(Block* block, std::string* err) {
        int number = 0;
        if (peek().kind == TokenKind::kName) {
            block->name = std::string(take().text);
        } else if (take_numbered("DB", &number)) {
            block->number = number;
        } else {
            *err = expected("the block's number (DB 20) or its name in quotes");
            return false;
        }
        bool have_body = false;
        for (;;) {
            bool ok = true;
            if (skip_header_item(&block->optimized, err, &ok)) {
                if (!ok) {
                    return false;
                }
                continue;
            }
            if (is_word("BEGIN") || is_word("END_DATA_BLOCK")) {
                break;
            }
            const bool named_body = have_body && block->body.kind != TypeKind::kStruct;
            if (is_word("STRUCT") && !have_body) {
                take();
                if (!parse_members("END_STRUCT", 1, &block->body.members, err)) {
                    return false;
                }
            } else if (is_word("VAR") && !named_body) {
                // TIA writes one VAR section, perhaps VAR RETAIN; any more follow on.
                take();
                while (is_word("RETAIN") || is_word("NON_RETAIN")) {
                    take();
                }
                if (!parse_members("END_VAR", 1, &block->body.members, err)) {
                    return false;
                }
            } else if (!have_body && !parse_block_type(block)) {
                *err = expected("STRUCT, VAR or the block's type");
                return false;
            } else if (have_body) {
                *err = expected("BEGIN");
                return false;
            }
            skip_optional(";");
            have_body = true;
        }
        if (!have_body) {
            *err = expected("STRUCT, VAR or the block's type");
            return false;
        }
        if (is_word("BEGIN")) {
            // The initial values are the controller's business, not the layout's.
            take();
            while (!is_word("END_DATA_BLOCK")) {
                if (peek().kind == TokenKind::kEnd ||
                    (peek().first_on_line && is_word("DATA_BLOCK"))) {
                    *err = expected("END_DATA_BLOCK");
                    return false;
                }
                take();
            }
        }
        return expect_word("END_DATA_BLOCK", err);
    }

    // The body of a block that is no STRUCT: a user type, or the function block of an instance
    // block.
    bool parse_block_type(Block* block) {
        int number = 0;
        if (peek().kind == TokenKind::kName) {
            block->body.kind = TypeKind::kNamed;
            block->body.name = "\"" + std::string(take().text) + "\"";
        } else if (take_numbered("UDT", &number)) {
            block->body.kind = TypeKind::kNamed;
            block->body.name = "UDT " + std::to_string(number);
        } else if (take_numbered("FB", &number)) {
            block->instance_of = "FB " + std::to_string(number);
        } else if (take_numbered("SFB", &number)) {
            block->instance_of = "SFB " + std::to_string(number);
        } else if (peek().kind == TokenKind::kWord && !is_one_of(peek().text, kEndWords) &&
                   !is_word("STRUCT") && !is_word("VAR")) {
            block->instance_of = std::string(take().text);  // a system block such as TON
        } else {
            return false;
        }
        return true;
    }

    bool parse_members(std::string_view end, int depth, std::vector<Member>* members,
                       std::string* err) {
        for (;;) {
            const Token& token = peek();
            if (is_word(end)) {
                take();
                return true;
            }
            if ((token.kind != TokenKind::kWord && token.kind != TokenKind::kName) ||
                (token.kind == TokenKind::kWord && is_one_of(token.text, kEndWords))) {
                *err = expected("a declaration or " + std::string(end));
                return false;
            }
            Member member;
            member.name = std::string(token.text);
            member.source = source_;
            member.line = token.line;
            member.comment = comment_on(token.line);
            take();
            bool optimized = false;
            while (is_punct("{")) {
                if (!skip_attributes(&optimized, err)) {
                    return false;
                }
            }
            if (!expect_punct(":", err) || !parse_type(depth, &member.type, err)) {
                return false;
            }
            if (is_punct(":=")) {
                // An initial value, up to the ';' (texts are whole tokens, so theirs do not
                // count).
                while (!is_punct(";") && peek().kind != TokenKind::kEnd) {
                    take();
                }
            }
            if (!expect_punct(";", err)) {
                return false;
            }
            members->push_back(std::move(member));
        }
    }

    bool parse_type(int depth, Type* type, std::string* err) {
        if (depth > kMaxDepth) {
            *err = "declarations nested more than " + std::to_string(kMaxDepth) + " deep at " +
                   where(peek().line);
            return false;
        }
        const Token& token = peek();
        int number = 0;
        if (token.kind == TokenKind::kName) {
            type->kind = TypeKind::kNamed;
            type->name = "\"" + std::string(take().text) + "\"";
            return true;
        }
        if (token.kind != TokenKind::kWord) {
            *err = expected("a data type");
            return false;
        }
        if (is_word("STRUCT")) {
            take();
            type->kind = TypeKind::kStruct;
            return parse_members("END_STRUCT", depth + 1, &type->members, err);
        }
        if (is_word("ARRAY")) {
            take();
            return parse_array(depth, type, err);
        }
        if (is_word("STRING") || is_word("WSTRING")) {
            const bool wide = is_word("WSTRING");
            take();
            int64_t length = kDefaultStringLength;
            if (is_punct("[")) {
                take();
                const int64_t most = wide ? kMaxWideStringLength : kDefaultStringLength;
                if (!parse_count(most, &length)) {
                    *err = expected("a length from 0 to " + std::to_string(most));
                    return false;
                }
                if (!expect_punct("]", err)) {
                    return false;
                }
            }
            type->kind = TypeKind::kPlain;
            type->name = (wide ? "WSTRING[" : "STRING[") + std::to_string(length) + "]";
            type->size = wide ? 2 * length + 4 : length + 2;
            return true;
        }
        if (take_numbered("UDT", &number)) {
            type->kind = TypeKind::kNamed;
            type->name = "UDT " + std::to_string(number);
            return true;
        }
        if (const PlainType* plain = plain_type(token.text)) {
            take();
            type->kind = TypeKind::kPlain;
            type->name = std::string(plain->name);
            type->size = plain->size;
            type->letter = plain->letter;
            return true;
        }
        // Not a type this reader knows (FB 1, TON, POINTER): the layout names it.
        type->kind = TypeKind::kNamed;
        type->name = std::string(take().text);
        if (peek().kind == TokenKind::kNumber) {
            type->name += " " + std::string(take().text);
        }
        return true;
    }

    // ARRAY [low..high] OF type, after the word ARRAY.
    bool parse_array(int depth, Type* type, std::string* err) {
        if (!expect_punct("[", err)) {
            return false;
        }
        if (!parse_bound(&type->low)) {
            *err = expected("an array bound");
            return false;
        }
        if (!expect_punct("..", err)) {
            return false;
        }
        if (!parse_bound(&type->high)) {
            *err = expected("an array bound");
            return false;
        }
        if (is_punct(",")) {
            *err = "a multi-dimensional array at " + where(peek().line) +
                   ": only one-dimensional arrays are laid out";
            return false;
        }
        if (!expect_punct("]", err) || !expect_word("OF", err)) {
            return false;
        }
        if (type->high < type->low || type->high - type->low >= kMaxElements) {
            *err = "the array [" + std::to_string(type->low) + ".." + std::to_string(type->high) +
                   "] at " + where(peek().line) + " does not have 1 to " +
                   std::to_string(kMaxElements) + " elements";
            return false;
        }
        type->kind = TypeKind::kArray;
        type->element = std::make_unique<Type>();
        return parse_type(depth + 1, type->element.get(), err);
    }

    bool parse_bound(int64_t* value) {
        const bool negative = is_punct("-");
        if (negative || is_punct("+")) {
            take();
        }
        int64_t count = 0;
        if (!parse_count(kMaxBound, &count)) {
            return false;
        }
        *value = negative ? -count : count;
        return true;
    }

    // Digits only, at most `most`.
    bool parse_count(int64_t most, int64_t* value) {
        const Token& token = peek();
        if (token.kind != TokenKind::kNumber || token.text.size() > 10) {
            return false;
        }
        int64_t count = 0;
        for (char c : token.text) {
            if (!is_digit(c)) {
                return false;
            }
            count = count * 10 + (c - '0');
        }
        if (count > most) {
            return false;
        }
        take();
        *value = count;
        return true;
    }

    const std::string& file_;
    std::size_t source_;
    const std::vector<Token>& tokens_;
    const std::vector<LineComment>& comments_;
    UserTypes* types_;
    std::vector<Block>* blocks_;
    std::size_t at_ = 0;
};

// --- Layout ----------------------------------------------------------------------------------

// Places one block's elements, from byte 0, as standard block access does.
class BlockLayout {
  public:
    BlockLayout(const std::vector<SourceText>& sources, const UserTypes& types, const Block& block,
                int64_t* budget)
        : sources_(sources), types_(types), block_(block), budget_(budget) {}

    bool members(const std::vector<Member>& list, const std::string& path, int depth,
                 std::string* err) {
        for (const Member& member : list) {
            const std::string inner = path.empty() ? member.name : path + "." + member.name;
            if (!element(member.type, inner, member, depth, err)) {
                return false;
            }
        }
        return true;
    }

    // A user type named by the block or a declaration, or nullptr with the reason.
    const UserType* user_type(const std::string& name, const std::string& where,
                              std::string* err) const {
        const auto found = types_.find(upper_ascii(name));
        if (found == types_.end()) {
            *err = "unknown type " + name + " at " + where +
                   "; give the source that declares it beside the block's";
            return nullptr;
        }
        if (!found->second.error.empty()) {
            *err = "its type " + name + " could not be read: " + found->second.error;
            return nullptr;
        }
        return &found->second;
    }

    // A STRUCT, a user type and an array begin at an even byte and end padded to one.
    bool nested(const std::vector<Member>& list, const std::string& path, int depth,
                std::string* err) {
        to_even();
        if (!members(list, path, depth + 1, err)) {
            return false;
        }
        to_even();
        return true;
    }

    std::vector<Symbol> take_symbols() { return std::move(symbols_); }

  private:
    std::string where(const Member& member) const {
        return sources_[member.source].file + ":" + std::to_string(member.line);
    }

    bool element(const Type& type, const std::string& path, const Member& decl, int depth,
                 std::string* err) {
        if (depth > kMaxDepth) {
            *err = "types nested more than " + std::to_string(kMaxDepth) + " deep at " +
                   where(decl) + " (does a type contain itself?)";
            return false;
        }
        switch (type.kind) {
            case TypeKind::kPlain:
                return leaf(type, path, decl, err);
            case TypeKind::kStruct:
                return nested(type.members, path, depth, err);
            case TypeKind::kNamed: {
                const UserType* user = user_type(type.name, where(decl), err);
                return user != nullptr && nested(user->body.members, path, depth, err);
            }
            case TypeKind::kArray:
                to_even();
                for (int64_t i = type.low; i <= type.high; ++i) {
                    // A plain element counts as a leaf; others also for themselves, so
                    // that an array of empty structs is bounded too.
                    const bool counted = type.element->kind == TypeKind::kPlain || spend(err);
                    if (!counted || !element(*type.element, path + "[" + std::to_string(i) + "]",
                                             decl, depth + 1, err)) {
                        return false;
                    }
                }
                to_even();
                return true;
        }
        return false;
    }

    bool spend(std::string* err) {
        if (--*budget_ < 0) {
            *err = "more than " + std::to_string(kMaxElements) + " elements in all the sources";
            return false;
        }
        return true;
    }

    void to_even() {
        next_ += next_ % 2;
        bits_ = 0;
    }

    bool leaf(const Type& type, const std::string& path, const Member& decl, std::string* err) {
        if (!spend(err)) {
            return false;
        }
        int64_t byte = 0;
        int bit = 0;
        if (type.letter == 'X') {
            // A run of BOOLs fills a byte's bits 0 to 7; any other BOOL opens the next byte.
            if (bits_ > 0 && bits_ < 8) {
                byte = next_ - 1;
                bit = bits_++;
            } else {
                byte = next_++;
                bits_ = 1;
            }
        } else if (type.size == 1) {
            byte = next_++;
            bits_ = 0;
        } else {
            to_even();
            byte = next_;
            next_ += type.size;
        }
        Symbol symbol;
        symbol.name = block_.name.empty() ? path : block_.name + "." + path;
        symbol.type = type.name;
        symbol.comment = decl.comment;
        symbol.where = where(decl);
        symbol.at.area = SymbolArea::kDataBlock;
        symbol.at.size = type.letter;
        symbol.at.byte = byte;
        symbol.at.bit = bit;
        symbol.at.block = block_.number;
        symbol.block_name = block_.name;
        symbol.address =
            block_.number >= 0 ? "DB" + std::to_string(block_.number) : "\"" + block_.name + "\"";
        switch (type.letter) {
            case 'X':
                symbol.address += ".DBX" + std::to_string(byte) + "." + std::to_string(bit);
                break;
            case 'W':
                symbol.address += ".DBW" + std::to_string(byte);
                break;
            case 'D':
                symbol.address += ".DBD" + std::to_string(byte);
                break;
            default:  // a byte, or where a longer element begins
                symbol.address += ".DBB" + std::to_string(byte);
                break;
        }
        symbols_.push_back(std::move(symbol));
        return true;
    }

    const std::vector<SourceText>& sources_;
    const UserTypes& types_;
    const Block& block_;
    int64_t* budget_;
    int64_t next_ = 0;  // the first byte no element has taken
    int bits_ = 0;      // the bits an open run of BOOLs has taken of byte next_ - 1
    std::vector<Symbol> symbols_;
};

std::string block_label(const Block& block) {
    if (block.number >= 0) {
        return "data block DB " + std::to_string(block.number);
    }
    return block.name.empty() ? "data block" : "data block \"" + block.name + "\"";
}

// The block's symbols, or false with the reason it has none.
bool lay_out(const std::vector<SourceText>& sources, const UserTypes& types, const Block& block,
             int64_t* budget, std::vector<Symbol>* symbols, std::string* err) {
    const std::string label = block_label(block);
    if (block.optimized) {
        *err = label +
               " has optimized block access and so no addresses: switch off \"Optimized block "
               "access\" in the block's properties, compile, and generate its source again";
        return false;
    }
    if (!block.error.empty()) {
        *err = label + ": " + block.error;
        return false;
    }
    std::string instance_of = block.instance_of;
    // A quoted name that no source declares as a type is the block's function block.
    if (block.body.kind == TypeKind::kNamed && block.body.name.front() == '"' &&
        types.count(upper_ascii(block.body.name)) == 0) {
        instance_of = block.body.name;
    }
    if (!instance_of.empty()) {
        *err = label + " is an instance block of " + instance_of +
               ": only global data blocks are laid out from their source";
        return false;
    }
    const int64_t before = *budget;
    BlockLayout layout(sources, types, block, budget);
    std::string why;
    bool ok = false;
    if (block.body.kind == TypeKind::kNamed) {
        const std::string where = sources[block.source].file + ":" + std::to_string(block.line);
        const UserType* user = layout.user_type(block.body.name, where, &why);
        ok = user != nullptr && layout.nested(user->body.members, std::string(), 0, &why);
    } else {
        ok = layout.members(block.body.members, std::string(), 1, &why);
    }
    if (!ok) {
        *budget = before;  // a refused block leaves its share to the others
        *err = label + ": " + why;
        return false;
    }
    *symbols = layout.take_symbols();
    return true;
}

}  // namespace

ImportedSymbols read_block_sources(const std::vector<SourceText>& sources) {
    UserTypes types;
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Lexed lexed = lex(sources[i].text);
        SourceParser(sources[i].file, i, lexed, &types, &blocks).parse();
    }
    ImportedSymbols out;
    int64_t budget = kMaxElements;
    for (const Block& block : blocks) {
        std::vector<Symbol> symbols;
        std::string err;
        if (!lay_out(sources, types, block, &budget, &symbols, &err)) {
            out.problems.push_back(
                {sources[block.source].file + ":" + std::to_string(block.line), err});
            continue;
        }
        for (Symbol& symbol : symbols) {
            out.symbols.push_back(std::move(symbol));
        }
    }
    return out;
}

bool looks_like_block_source(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && is_blank(line.front())) {
            line.remove_prefix(1);
        }
        std::size_t word = 0;
        while (word < line.size() && is_word_char(line[word])) {
            ++word;
        }
        if (same_word(line.substr(0, word), "DATA_BLOCK")) {
            return true;
        }
        if (same_word(line.substr(0, word), "TYPE")) {
            // Only a type's declaration: a table's "Type" column is no source.
            std::string_view rest = line.substr(word);
            while (!rest.empty() && is_blank(rest.front())) {
                rest.remove_prefix(1);
            }
            if (rest.substr(0, 1) == "\"" || same_word(rest.substr(0, 3), "UDT")) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace pelorin
