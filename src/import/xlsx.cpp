// The cells of one sheet of an xlsx workbook. The archive is read from memory through minizip's
// file callbacks and each XML part is streamed through expat. Element and attribute names are
// matched by their local part, since writers differ in the prefixes they give them.
#include "import/xlsx.h"

#include <expat.h>
#include <unzip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace pelorin {
namespace {

// Caps on what a file may make us hold: a small archive may inflate to gigabytes, and one cell
// at column XFD would otherwise pad its row with 16383 empty cells each time.
constexpr std::uint64_t kMaxPartBytes = 64u << 20;
constexpr std::size_t kMaxColumns = 16384;  // column XFD, the last a sheet has
constexpr long kMaxRow = 1048576;           // the last row a sheet has
constexpr std::size_t kMaxCells = 1u << 21;
constexpr std::size_t kMaxSharedStrings = 1u << 21;

// ---- the archive, from memory ----

struct MemoryFile {
    std::string_view bytes;
    std::uint64_t pos = 0;
    bool short_read = false;
};

voidpf ZCALLBACK memory_open(voidpf opaque, const void* /*name*/, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    return opaque;
}

uLong ZCALLBACK memory_read(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    const std::uint64_t left = file->bytes.size() - file->pos;
    const auto count = static_cast<uLong>(std::min<std::uint64_t>(size, left));
    if (count > 0) {
        std::memcpy(buf, file->bytes.data() + file->pos, count);
        file->pos += count;
    }
    file->short_read = file->short_read || count < size;
    return count;
}

uLong ZCALLBACK memory_write(voidpf /*opaque*/, voidpf /*stream*/, const void* /*buf*/,
                             uLong /*size*/) {
    return 0;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf /*opaque*/, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->pos;
}

long ZCALLBACK memory_seek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = file->pos;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        base = file->bytes.size();
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
        return -1;
    }
    // Past the end is an error here, so that a truncated archive fails where it is cut.
    if (offset > file->bytes.size() - base) {
        return -1;
    }
    file->pos = base + offset;
    return 0;
}

int ZCALLBACK memory_close(voidpf /*opaque*/, voidpf /*stream*/) {
    return 0;
}

// minizip reads the fields of a directory record byte by byte and takes a byte missing at the
// end for a zero unless the stream reports an error: a file cut by a byte would read as whole.
int ZCALLBACK memory_error(voidpf /*opaque*/, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->short_read ? 1 : 0;
}

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using Zip = std::unique_ptr<void, ZipCloser>;

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// ---- XML parts ----

std::string_view local_name(const XML_Char* name) {
    const std::string_view text(name);
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The value of the attribute of that local name, or null.
const XML_Char* attribute(const XML_Char** attrs, std::string_view name) {
    for (std::size_t i = 0; attrs[i] != nullptr; i += 2) {
        if (local_name(attrs[i]) == name) {
            return attrs[i + 1];
        }
    }
    return nullptr;
}

// The reader of one part. A handler that finds the part unusable calls fail(); expat may still
// deliver a few events after that, which the trampolines below drop.
class PartHandler {
  public:
    virtual ~PartHandler() = default;
    PartHandler() = default;
    PartHandler(const PartHandler&) = delete;
    PartHandler& operator=(const PartHandler&) = delete;

    virtual void start(std::string_view name, const XML_Char** attrs) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view /*chars*/) {}

    void fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
            XML_StopParser(parser_, XML_FALSE);
        }
    }
    const std::string& error() const { return error_; }
    void attach(XML_Parser parser) { parser_ = parser; }

  private:
    XML_Parser parser_ = nullptr;
    std::string error_;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* handler = static_cast<PartHandler*>(data);
    if (handler->error().empty()) {
        handler->start(local_name(name), attrs);
    }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* handler = static_cast<PartHandler*>(data);
    if (handler->error().empty()) {
        handler->end(local_name(name));
    }
}

void XMLCALL on_text(void* data, const XML_Char* chars, int length) {
    auto* handler = static_cast<PartHandler*>(data);
    if (handler->error().empty()) {
        handler->text(std::string_view(chars, static_cast<std::size_t>(length)));
    }
}

// No workbook part has a document type; refusing it keeps entity expansion out altogether.
void XMLCALL on_doctype(void* data, const XML_Char* /*name*/, const XML_Char* /*sysid*/,
                        const XML_Char* /*pubid*/, int /*has_internal_subset*/) {
    static_cast<PartHandler*>(data)->fail("a document type declaration, which no workbook has");
}

bool has_part(void* zip, const std::string& part) {
    // Part names in a package compare without regard to case.
    return unzLocateFile(zip, part.c_str(), 2) == UNZ_OK;
}

// Streams the part through the handler. A damaged archive is named before the XML error it
// causes, so the rest of a part that fails to parse is still read for its checksum.
bool parse_part(void* zip, const std::string& part, PartHandler* handler, std::string* err) {
    const std::string damaged = part + ": damaged in the archive (truncated or corrupt)";
    if (!has_part(zip, part)) {
        *err = part + ": missing from the workbook";
        return false;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        *err = damaged;
        return false;
    }
    if ((info.flag & 1u) != 0) {
        *err = part + ": encrypted, which a workbook export is not";
        return false;
    }
    if (info.uncompressed_size > kMaxPartBytes) {
        *err = part + ": larger than " + std::to_string(kMaxPartBytes >> 20) + " MiB unpacked";
        return false;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        *err = damaged;
        return false;
    }
    const Parser parser(XML_ParserCreate(nullptr));
    if (!parser) {
        unzCloseCurrentFile(zip);
        *err = part + ": no memory for its XML parser";
        return false;
    }
    handler->attach(parser.get());
    XML_SetUserData(parser.get(), handler);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);

    std::string xml_error;
    bool read_error = false;
    std::uint64_t total = 0;
    std::string buffer(std::size_t{64} << 10, '\0');
    for (;;) {
        const int count =
            unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count < 0) {
            read_error = true;
            break;
        }
        total += static_cast<std::uint64_t>(count);
        if (total > kMaxPartBytes) {
            read_error = true;
            break;
        }
        if (xml_error.empty() &&
            XML_Parse(parser.get(), buffer.data(), count, count == 0) != XML_STATUS_OK) {
            if (!handler->error().empty()) {
                xml_error = part + ": " + handler->error();
            } else {
                xml_error = part + ": XML error at line " +
                            std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                            XML_ErrorString(XML_GetErrorCode(parser.get()));
            }
        }
        if (count == 0) {
            break;
        }
    }
    // The checksum is only tested once every byte was read; a stream that ends short is caught
    // by its size.
    const int closed = unzCloseCurrentFile(zip);
    if (read_error || closed != UNZ_OK || total != info.uncompressed_size) {
        *err = damaged;
        return false;
    }
    if (!xml_error.empty()) {
        *err = xml_error;
        return false;
    }
    return true;
}

// ---- text of strings ----

void append_utf8(std::uint32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The UTF-16 code unit of an escape "_xHHHH_" at the start of `text` into `unit`; false when
// `text` starts with none.
bool escaped_unit(std::string_view text, long* unit) {
    if (text.size() < 7 || text[0] != '_' || text[1] != 'x' || text[6] != '_') {
        return false;
    }
    long value = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    *unit = value;
    return true;
}

// Spreadsheet strings write characters XML cannot carry (a carriage return, other controls) as
// "_xHHHH_", and a literal "_x" that would read as one as "_x005F_x".
std::string unescape(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        long unit = 0;
        if (!escaped_unit(text.substr(i), &unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            long low = 0;
            if (!escaped_unit(text.substr(i + 7), &low) || low < 0xDC00 || low > 0xDFFF) {
                out.push_back(text[i]);
                ++i;
                continue;
            }
            append_utf8(0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                            (static_cast<std::uint32_t>(low) - 0xDC00),
                        &out);
            i += 14;
            continue;
        }
        append_utf8(static_cast<std::uint32_t>(unit), &out);
        i += 7;
    }
    return out;
}

// The text of a string item (<si> of the shared strings, <is> of a cell): its <t>, or the <t>
// of its rich-text runs joined. Phonetic readings (<rPh>) belong to no cell's text.
class StringItem {
  public:
    void start(std::string_view name) {
        if (name == "rPh") {
            ++phonetic_depth_;
        } else if (name == "t" && phonetic_depth_ == 0) {
            in_text_ = true;
        }
    }
    void end(std::string_view name) {
        if (name == "rPh" && phonetic_depth_ > 0) {
            --phonetic_depth_;
        } else if (name == "t") {
            in_text_ = false;
        }
    }
    void text(std::string_view chars) {
        if (in_text_) {
            text_.append(chars);
        }
    }
    std::string take() {
        std::string value = unescape(text_);
        *this = StringItem();
        return value;
    }

  private:
    std::string text_;
    int phonetic_depth_ = 0;
    bool in_text_ = false;
};

// ---- the parts of a workbook ----

struct SheetEntry {
    std::string name;
    std::string relationship;
};

class WorkbookReader : public PartHandler {
  public:
    std::vector<SheetEntry> sheets;

    void start(std::string_view name, const XML_Char** attrs) override {
        if (name != "sheet") {
            return;
        }
        const XML_Char* sheet_name = attribute(attrs, "name");
        const XML_Char* id = attribute(attrs, "id");
        if (sheet_name == nullptr || id == nullptr) {
            fail("a <sheet> without its name or relationship id");
            return;
        }
        sheets.push_back({sheet_name, id});
    }
    void end(std::string_view /*name*/) override {}
};

struct Relationship {
    std::string type;
    std::string target;
};

class RelationshipsReader : public PartHandler {
  public:
    std::map<std::string, Relationship> by_id;

    void start(std::string_view name, const XML_Char** attrs) override {
        if (name != "Relationship") {
            return;
        }
        const XML_Char* id = attribute(attrs, "Id");
        const XML_Char* target = attribute(attrs, "Target");
        const XML_Char* type = attribute(attrs, "Type");
        const XML_Char* mode = attribute(attrs, "TargetMode");
        if (id == nullptr || target == nullptr) {
            fail("a <Relationship> without its Id or Target");
            return;
        }
        // A link to outside the package names no part of it.
        if (mode != nullptr && std::string_view(mode) == "External") {
            return;
        }
        by_id[id] = {type != nullptr ? type : "", target};
    }
    void end(std::string_view /*name*/) override {}
};

class SharedStringsReader : public PartHandler {
  public:
    std::vector<std::string> strings;

    void start(std::string_view name, const XML_Char** /*attrs*/) override {
        if (name == "si") {
            if (strings.size() >= kMaxSharedStrings) {
                fail("more than " + std::to_string(kMaxSharedStrings) + " shared strings");
                return;
            }
            in_item_ = true;
        } else if (in_item_) {
            item_.start(name);
        }
    }
    void end(std::string_view name) override {
        if (name == "si" && in_item_) {
            strings.push_back(item_.take());
            in_item_ = false;
        } else if (in_item_) {
            item_.end(name);
        }
    }
    void text(std::string_view chars) override {
        if (in_item_) {
            item_.text(chars);
        }
    }

  private:
    StringItem item_;
    bool in_item_ = false;
};

// A value from the file in double quotes for a message, cut short: it may be megabytes long.
std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

// The number `text` writes into `count`: digits only, at most `max`; false otherwise.
bool parse_count(std::string_view text, long max, long* count) {
    if (text.empty()) {
        return false;
    }
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > max) {
            return false;
        }
    }
    *count = value;
    return true;
}

// The column of a cell reference such as "AB12" into `column`, from 0; false when it is none or
// beyond XFD.
bool column_of(std::string_view reference, long* column) {
    long letters = 0;
    std::size_t i = 0;
    while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') {
        letters = letters * 26 + (reference[i] - 'A' + 1);
        if (letters > static_cast<long>(kMaxColumns)) {
            return false;
        }
        ++i;
    }
    long row = 0;
    if (i == 0 ||
        (i < reference.size() && (!parse_count(reference.substr(i), kMaxRow, &row) || row < 1))) {
        return false;
    }
    *column = letters - 1;
    return true;
}

class SheetReader : public PartHandler {
  public:
    explicit SheetReader(const std::vector<std::string>* shared) : shared_(shared) {}

    std::vector<TableRow> rows;

    void start(std::string_view name, const XML_Char** attrs) override {
        if (name == "sheetData") {
            in_data_ = true;
        } else if (in_cell_) {
            start_in_cell(name);
        } else if (in_data_ && name == "row") {
            start_row(attrs);
        } else if (in_row_ && name == "c") {
            start_cell(attrs);
        }
    }

    void end(std::string_view name) override {
        if (name == "sheetData") {
            in_data_ = false;
        } else if (name == "row") {
            in_row_ = false;
        } else if (!in_cell_) {
            return;
        } else if (name == "c") {
            end_cell();
        } else if (name == "v") {
            in_value_ = false;
        } else if (name == "is") {
            in_inline_ = false;
        } else if (in_inline_) {
            inline_.end(name);
        }
    }

    void text(std::string_view chars) override {
        if (in_value_) {
            value_.append(chars);
        } else if (in_inline_) {
            inline_.text(chars);
        }
    }

  private:
    void start_in_cell(std::string_view name) {
        if (name == "v") {
            in_value_ = true;
        } else if (name == "is") {
            in_inline_ = true;
        } else if (in_inline_) {
            inline_.start(name);
        }
    }

    bool count_cells(std::size_t count) {
        cells_ += count;
        if (cells_ > kMaxCells) {
            fail("more than " + std::to_string(kMaxCells) + " cells");
            return false;
        }
        return true;
    }

    void start_row(const XML_Char** attrs) {
        const XML_Char* number = attribute(attrs, "r");
        long line = last_line_ + 1;
        const bool numbered = number == nullptr || parse_count(number, kMaxRow, &line);
        if (!numbered || line < 1 || line > kMaxRow) {
            fail(number != nullptr
                     ? "row number " + quoted(number) + " outside 1 to " + std::to_string(kMaxRow)
                     : "more than " + std::to_string(kMaxRow) + " rows");
            return;
        }
        if (!count_cells(1)) {
            return;
        }
        last_line_ = line;
        rows.emplace_back();
        rows.back().line = static_cast<int>(line);
        in_row_ = true;
    }

    void start_cell(const XML_Char** attrs) {
        const XML_Char* reference = attribute(attrs, "r");
        const XML_Char* type = attribute(attrs, "t");
        std::vector<std::string>& cells = rows.back().cells;
        long column = static_cast<long>(cells.size());
        if (reference != nullptr) {
            if (!column_of(reference, &column)) {
                fail("cell reference " + quoted(reference) + " invalid (columns A to XFD)");
                return;
            }
            if (column < static_cast<long>(cells.size())) {
                fail("cell " + quoted(reference) + " comes after a cell to its right");
                return;
            }
        } else if (column >= static_cast<long>(kMaxColumns)) {
            fail("row " + std::to_string(rows.back().line) + " has more than " +
                 std::to_string(kMaxColumns) + " cells");
            return;
        }
        column_ = static_cast<std::size_t>(column);
        type_ = type != nullptr ? type : "";
        value_.clear();
        in_cell_ = true;
    }

    void end_cell() {
        in_cell_ = false;
        in_value_ = false;
        in_inline_ = false;
        std::string content;
        if (type_ == "s") {
            long index = 0;
            if (!parse_count(value_, static_cast<long>(kMaxSharedStrings), &index) ||
                static_cast<std::size_t>(index) >= shared_->size()) {
                fail("shared string " + quoted(value_) + " of row " +
                     std::to_string(rows.back().line) + " is not in the shared strings (" +
                     std::to_string(shared_->size()) + " of them)");
                return;
            }
            content = (*shared_)[static_cast<std::size_t>(index)];
        } else if (type_ == "inlineStr") {
            content = inline_.take();
        } else if (type_ == "str") {
            content = unescape(value_);
        } else if (type_ == "b" && (value_ == "0" || value_ == "1")) {
            // As a spreadsheet shows it, and as the same table saved as CSV holds it.
            content = value_ == "1" ? "TRUE" : "FALSE";
        } else {
            content = value_;
        }
        inline_ = StringItem();
        std::vector<std::string>& cells = rows.back().cells;
        if (!count_cells(column_ + 1 - cells.size())) {
            return;
        }
        cells.resize(column_);
        cells.push_back(std::move(content));
    }

    const std::vector<std::string>* shared_;
    std::size_t cells_ = 0;
    long last_line_ = 0;
    std::size_t column_ = 0;
    std::string type_;
    std::string value_;
    StringItem inline_;
    bool in_data_ = false;
    bool in_row_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool in_inline_ = false;
};

// A relationship's target as a part name: from the package root when absolute, else from the
// workbook's folder, with "." and ".." segments resolved.
std::string part_name(std::string_view target) {
    const std::string path = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                                 : "xl/" + std::string(target);
    std::vector<std::string> segments;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        const std::string segment = path.substr(from, slash - from);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        from = slash + 1;
    }
    std::string name;
    for (const std::string& segment : segments) {
        name += name.empty() ? segment : "/" + segment;
    }
    return name;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool looks_like_zip(std::string_view bytes) {
    return bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

bool read_xlsx_sheet(std::string_view bytes, const std::string& sheet, std::vector<TableRow>* rows,
                     std::string* err) {
    rows->clear();
    if (!looks_like_zip(bytes)) {
        *err = "not an xlsx workbook: no zip archive";
        return false;
    }
    MemoryFile file{bytes};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &file;
    const Zip zip(unzOpen2_64("workbook", &functions));
    if (!zip) {
        *err = "a damaged or truncated zip archive: its directory cannot be read";
        return false;
    }

    const std::string workbook_part = "xl/workbook.xml";
    if (!has_part(zip.get(), workbook_part)) {
        *err = "not an xlsx workbook: no " + workbook_part + " in the archive";
        return false;
    }
    WorkbookReader workbook;
    if (!parse_part(zip.get(), workbook_part, &workbook, err)) {
        return false;
    }
    const auto entry = std::find_if(workbook.sheets.begin(), workbook.sheets.end(),
                                    [&](const SheetEntry& e) { return e.name == sheet; });
    if (entry == workbook.sheets.end()) {
        std::string names;
        for (const SheetEntry& e : workbook.sheets) {
            names += (names.empty() ? "\"" : ", \"") + e.name + "\"";
        }
        *err = "no sheet \"" + sheet +
               "\" in the workbook; its sheets: " + (names.empty() ? std::string("none") : names);
        return false;
    }

    const std::string relationships_part = "xl/_rels/workbook.xml.rels";
    RelationshipsReader relationships;
    if (!parse_part(zip.get(), relationships_part, &relationships, err)) {
        return false;
    }
    const auto sheet_target = relationships.by_id.find(entry->relationship);
    if (sheet_target == relationships.by_id.end()) {
        *err = relationships_part + ": no relationship \"" + entry->relationship +
               "\" for sheet \"" + sheet + "\"";
        return false;
    }

    std::string strings_part;
    for (const auto& [id, relationship] : relationships.by_id) {
        if (ends_with(relationship.type, "/sharedStrings")) {
            strings_part = part_name(relationship.target);
        }
    }
    if (strings_part.empty() && has_part(zip.get(), "xl/sharedStrings.xml")) {
        strings_part = "xl/sharedStrings.xml";
    }
    SharedStringsReader shared;
    if (!strings_part.empty() && !parse_part(zip.get(), strings_part, &shared, err)) {
        return false;
    }

    SheetReader reader(&shared.strings);
    if (!parse_part(zip.get(), part_name(sheet_target->second.target), &reader, err)) {
        return false;
    }
    *rows = std::move(reader.rows);
    return true;
}

}  // namespace pelorin
