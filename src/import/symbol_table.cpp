// STEP 7 V5 symbol table exports. The whole file is decoded once (UTF-8 or Windows-1252) and
// then cut at ASCII delimiters only, so every field stays valid UTF-8.
#include "import/symbol_table.h"

#include <vector>

#include "import/encoding.h"
#include "import/symbol_address.h"

namespace pelorin {

namespace {

// The .ASC record: "126," then fields of these many characters.
constexpr std::string_view kAscTag = "126,";
constexpr std::size_t kAscSymbol = 24;
constexpr std::size_t kAscAddress = 12;
constexpr std::size_t kAscType = 10;

struct Line {
    int number = 0;
    std::string_view text;  // without its line end
};

// The lines of the decoded text, CR LF or LF ended; a last line without an end counts too.
std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back({++number, line});
    }
    return lines;
}

std::string where_of(const std::string& file, int line) {
    return file + ":" + std::to_string(line);
}

struct Fields {
    std::string_view name;
    std::string_view address;
    std::string_view type;
    std::string_view comment;
};

// The symbol of one line's fields, or its problem.
void take(const Fields& fields, const std::string& where, ImportedSymbols* out) {
    Symbol symbol;
    symbol.name = std::string(trim_blanks(fields.name));
    symbol.address = std::string(trim_blanks(fields.address));
    symbol.type = upper_ascii(trim_blanks(fields.type));
    symbol.comment = std::string(trim_blanks(fields.comment));
    symbol.where = where;
    std::string err;
    if (symbol.name.empty()) {
        out->problems.push_back({where, "no symbol name, line left out"});
    } else if (!parse_symbol_address(symbol.address, &symbol.at, &err)) {
        out->problems.push_back({where, err + ", line left out"});
    } else {
        out->symbols.push_back(std::move(symbol));
    }
}

// The quoted, comma-separated fields of an .SDF line; false with `err` when a quote is
// missing. A doubled quote inside a field is one quote.
bool sdf_fields(std::string_view line, std::vector<std::string>* fields, std::string* err) {
    std::size_t at = 0;
    const auto skip_blanks = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
    };
    for (;;) {
        skip_blanks();
        const std::string field_number = std::to_string(fields->size() + 1);
        if (at == line.size() || line[at] != '"') {
            *err = "field " + field_number + " does not begin with a quote";
            return false;
        }
        ++at;
        std::string field;
        bool closed = false;
        while (at < line.size()) {
            const char c = line[at++];
            if (c != '"') {
                field += c;
            } else if (at < line.size() && line[at] == '"') {
                field += '"';
                ++at;
            } else {
                closed = true;
                break;
            }
        }
        if (!closed) {
            *err = "missing closing quote";
            return false;
        }
        fields->push_back(std::move(field));
        skip_blanks();
        if (at == line.size()) {
            return true;
        }
        if (line[at] != ',') {
            *err = "text after the closing quote of field " + field_number +
                   " (a quote missing or not doubled)";
            return false;
        }
        ++at;
    }
}

}  // namespace

ImportedSymbols read_sdf(std::string_view bytes, const std::string& file) {
    const std::string text = text_as_utf8(bytes);
    ImportedSymbols out;
    for (const Line& line : lines_of(text)) {
        if (trim_blanks(line.text).empty()) {
            continue;
        }
        const std::string where = where_of(file, line.number);
        std::vector<std::string> fields;
        std::string err;
        if (!sdf_fields(line.text, &fields, &err)) {
            out.problems.push_back({where, err + ", line left out"});
        } else if (fields.size() != 4) {
            out.problems.push_back(
                {where, std::to_string(fields.size()) +
                            " fields where symbol, address, data type and comment belong, line "
                            "left out"});
        } else {
            take({fields[0], fields[1], fields[2], fields[3]}, where, &out);
        }
    }
    return out;
}

ImportedSymbols read_seq(std::string_view bytes, const std::string& file) {
    const std::string text = text_as_utf8(bytes);
    ImportedSymbols out;
    for (const Line& line : lines_of(text)) {
        if (trim_blanks(line.text).empty()) {
            continue;
        }
        std::string_view rest = line.text;
        if (rest.front() == '\t') {
            rest.remove_prefix(1);
        }
        const std::size_t tab = rest.find('\t');
        if (tab == std::string_view::npos) {
            out.problems.push_back(
                {where_of(file, line.number), "no TAB between address and symbol, line left out"});
            continue;
        }
        Fields fields;
        fields.address = rest.substr(0, tab);
        rest.remove_prefix(tab + 1);
        const std::size_t comment = rest.find('\t');
        fields.name = rest.substr(0, comment);
        if (comment != std::string_view::npos) {
            fields.comment = rest.substr(comment + 1);
        }
        take(fields, where_of(file, line.number), &out);
    }
    return out;
}

ImportedSymbols read_asc(std::string_view bytes, const std::string& file) {
    // Decoded first, the fields are cut by characters: a Windows-1252 byte became one code
    // point, so this is the byte count STEP 7 wrote, and a UTF-8 file's own character count.
    const std::string text = text_as_utf8(bytes);
    ImportedSymbols out;
    for (const Line& line : lines_of(text)) {
        if (trim_blanks(line.text).empty()) {
            continue;
        }
        if (line.text.substr(0, kAscTag.size()) != kAscTag) {
            out.problems.push_back(
                {where_of(file, line.number), "the record does not begin with 126, line left out"});
            continue;
        }
        const std::string_view record = line.text.substr(kAscTag.size());
        Fields fields;
        fields.name = utf8_chars(record, 0, kAscSymbol);
        fields.address = utf8_chars(record, kAscSymbol, kAscAddress);
        fields.type = utf8_chars(record, kAscSymbol + kAscAddress, kAscType);
        // The comment is the rest of the record: shorter than its 80 characters or missing
        // where a tool has cut the blanks off.
        fields.comment = utf8_chars(record, kAscSymbol + kAscAddress + kAscType, record.size());
        take(fields, where_of(file, line.number), &out);
    }
    return out;
}

SymbolTableFormat symbol_table_format(std::string_view bytes) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bytes.remove_prefix(kByteOrderMark.size());
    }
    // The first line with anything but its line end tells.
    while (!bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
        bytes.remove_prefix(1);
    }
    if (bytes.empty()) {
        return SymbolTableFormat::kNone;
    }
    if (bytes.front() == '"') {
        return SymbolTableFormat::kSdf;
    }
    if (bytes.front() == '\t') {
        return SymbolTableFormat::kSeq;
    }
    if (bytes.substr(0, kAscTag.size()) == kAscTag) {
        return SymbolTableFormat::kAsc;
    }
    return SymbolTableFormat::kNone;
}

}  // namespace pelorin
