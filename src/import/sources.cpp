// Which reader a file goes to, told by its bytes.
#include "import/sources.h"

#include "import/block_source.h"
#include "import/encoding.h"
#include "import/symbol_table.h"
#include "import/tag_table.h"
#include "import/xlsx.h"

namespace pelorin {

namespace {

void append(ImportedSymbols&& from, ImportedSymbols* to) {
    for (Symbol& symbol : from.symbols) {
        to->symbols.push_back(std::move(symbol));
    }
    for (ImportProblem& problem : from.problems) {
        to->problems.push_back(std::move(problem));
    }
}

}  // namespace

bool read_sources(const std::vector<SourceFile>& files, ImportedSymbols* out, std::string* err) {
    std::vector<SourceText> block_sources;
    for (const SourceFile& source : files) {
        const std::string& bytes = source.bytes;
        ImportedSymbols symbols;
        std::string why;
        if (looks_like_zip(bytes)) {
            std::vector<TableRow> rows;
            if (!read_xlsx_sheet(bytes, "PLC Tags", &rows, &why) ||
                !read_tag_rows(rows, source.file, &symbols, &why)) {
                *err = source.file + ": " + why;
                return false;
            }
        } else if (looks_like_tag_csv(bytes)) {
            if (!read_tag_csv(bytes, source.file, &symbols, &why)) {
                *err = source.file + ": " + why;
                return false;
            }
        } else if (std::string text = text_as_utf8(bytes); looks_like_block_source(text)) {
            block_sources.push_back({source.file, std::move(text)});
            continue;
        } else {
            switch (symbol_table_format(bytes)) {
                case SymbolTableFormat::kSdf:
                    symbols = read_sdf(bytes, source.file);
                    break;
                case SymbolTableFormat::kSeq:
                    symbols = read_seq(bytes, source.file);
                    break;
                case SymbolTableFormat::kAsc:
                    symbols = read_asc(bytes, source.file);
                    break;
                case SymbolTableFormat::kNone:
                    *err = source.file +
                           ": of no known format (a STEP 7 symbol table, a TIA Portal tag table, "
                           "or a data block source)";
                    return false;
            }
        }
        append(std::move(symbols), out);
    }
    if (!block_sources.empty()) {
        append(read_block_sources(block_sources), out);
    }
    return true;
}

}  // namespace pelorin
