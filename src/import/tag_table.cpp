// TIA Portal PLC tag tables, as rows (from the xlsx reader) or as CSV.
#include "import/tag_table.h"

#include <cstddef>

#include "import/encoding.h"
#include "import/symbol_address.h"

namespace pelorin {

namespace {

// Where the columns stand; -1 for one the header lacks. TIA Portal's export names its columns
// in English whatever the language of its interface.
struct Columns {
    int name = -1;
    int address = -1;
    int type = -1;
    int comment = -1;
};

Columns columns_of(const TableRow& header) {
    Columns columns;
    for (std::size_t i = 0; i < header.cells.size(); ++i) {
        const std::string key = upper_ascii(trim_blanks(header.cells[i]));
        const int column = static_cast<int>(i);
        int* found = nullptr;
        if (key == "NAME") {
            found = &columns.name;
        } else if (key == "LOGICAL ADDRESS") {
            found = &columns.address;
        } else if (key == "DATA TYPE") {
            found = &columns.type;
        } else if (key == "COMMENT") {
            found = &columns.comment;
        }
        // The first of two columns of one name counts.
        if (found != nullptr && *found < 0) {
            *found = column;
        }
    }
    return columns;
}

std::string cell_of(const TableRow& row, int column) {
    if (column < 0 || static_cast<std::size_t>(column) >= row.cells.size()) {
        return {};
    }
    const std::string_view cell = trim_blanks(row.cells[static_cast<std::size_t>(column)]);
    // Rows may come from anywhere; what goes on is UTF-8 in any case.
    return is_valid_utf8(cell) ? std::string(cell) : text_as_utf8(cell);
}

bool is_empty_row(const TableRow& row) {
    for (const std::string& cell : row.cells) {
        if (!trim_blanks(cell).empty()) {
            return false;
        }
    }
    return true;
}

// The separator the header line shows: ';' where it has more of them than commas (as a
// spreadsheet in a German locale saves), ',' otherwise.
char separator_of(std::string_view text) {
    const std::string_view header = text.substr(0, text.find('\n'));
    std::size_t semicolons = 0;
    std::size_t commas = 0;
    bool quoted = false;
    for (const char c : header) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ';') {
            ++semicolons;
        } else if (!quoted && c == ',') {
            ++commas;
        }
    }
    return semicolons > commas ? ';' : ',';
}

// The records of CSV text, at most `max_rows`, each with the line it begins on. A field in
// double quotes may hold the separator, line breaks and "" for a quote. `*open_line` is the
// line of a record whose quote the end of the text left open (the record is dropped), 0 when
// there is none.
std::vector<TableRow> csv_rows(std::string_view text, char separator, std::size_t max_rows,
                               int* open_line) {
    std::vector<TableRow> rows;
    *open_line = 0;
    int line = 1;
    std::size_t at = 0;
    while (at < text.size() && rows.size() < max_rows) {
        TableRow row;
        row.line = line;
        std::string field;
        bool quoted = false;      // inside a quoted part
        bool was_quoted = false;  // the field began with a quote
        while (at < text.size()) {
            const char c = text[at++];
            if (quoted) {
                if (c != '"') {
                    line += c == '\n' ? 1 : 0;
                    field += c;
                } else if (at < text.size() && text[at] == '"') {
                    field += '"';
                    ++at;
                } else {
                    quoted = false;
                }
            } else if (c == '"' && field.empty() && !was_quoted) {
                quoted = true;
                was_quoted = true;
            } else if (c == separator) {
                row.cells.push_back(std::move(field));
                field.clear();
                was_quoted = false;
            } else if (c == '\n') {
                ++line;
                break;
            } else if (c != '\r' || (at < text.size() && text[at] != '\n')) {
                field += c;
            }
        }
        if (quoted) {
            *open_line = row.line;
            break;
        }
        row.cells.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

bool read_tag_rows(const std::vector<TableRow>& rows, const std::string& file, ImportedSymbols* out,
                   std::string* err) {
    if (rows.empty()) {
        *err = file + ": no header row naming \"Name\" and \"Logical Address\"";
        return false;
    }
    const Columns columns = columns_of(rows.front());
    if (columns.name < 0 || columns.address < 0) {
        *err = file + ":" + std::to_string(rows.front().line) + ": the header names no \"" +
               (columns.name < 0 ? "Name" : "Logical Address") + "\" column";
        return false;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const TableRow& row = rows[i];
        if (is_empty_row(row)) {
            continue;
        }
        Symbol symbol;
        symbol.name = cell_of(row, columns.name);
        symbol.address = cell_of(row, columns.address);
        symbol.type = upper_ascii(cell_of(row, columns.type));
        symbol.comment = cell_of(row, columns.comment);
        symbol.where = file + ":" + std::to_string(row.line);
        std::string problem;
        if (symbol.name.empty()) {
            out->problems.push_back({symbol.where, "no name, row left out"});
        } else if (!parse_symbol_address(symbol.address, &symbol.at, &problem)) {
            out->problems.push_back({symbol.where, problem + ", row left out"});
        } else {
            out->symbols.push_back(std::move(symbol));
        }
    }
    return true;
}

bool read_tag_csv(std::string_view bytes, const std::string& file, ImportedSymbols* out,
                  std::string* err) {
    const std::string text = text_as_utf8(bytes);
    int open_line = 0;
    const std::vector<TableRow> rows = csv_rows(text, separator_of(text), text.size(), &open_line);
    if (!read_tag_rows(rows, file, out, err)) {
        return false;
    }
    if (open_line > 0) {
        out->problems.push_back({file + ":" + std::to_string(open_line),
                                 "a quote opened here is not closed by the end of the file, "
                                 "row left out"});
    }
    return true;
}

bool looks_like_tag_csv(std::string_view bytes) {
    // Decoded as read_tag_csv decodes, so that what looks like a table reads as one.
    const std::string text = text_as_utf8(bytes);
    const std::string_view header = std::string_view(text).substr(0, text.find('\n'));
    int open_line = 0;
    const std::vector<TableRow> rows = csv_rows(header, separator_of(header), 1, &open_line);
    if (rows.empty()) {
        return false;
    }
    const Columns columns = columns_of(rows.front());
    return columns.name >= 0 && columns.address >= 0;
}

}  // namespace pelorin
