// The xlsx reader: a tag table written by openpyxl, a workbook of hand-written parts in the
// forms openpyxl does not write (inline strings, rich text, prefixed names, a cell without its
// reference), and the workbooks it must refuse, each with its reason.
#include "import/xlsx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace pelorin {
namespace {

// Runs a python3 script in `dir` with the directory as its argument. The fixtures come from
// Debian's python3 and openpyxl (a python3 earlier in PATH, as pyenv's, lacks Debian's modules);
// without them the test fails rather than passing unseen.
void run_python(const support::TempDir& dir, const std::string& script) {
    const std::string path = dir.write("make.py", script);
    const std::string log = dir.path() + "/python.log";
    const std::string python = std::ifstream("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string command =
        python + " '" + path + "' '" + dir.path() + "' > '" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(
            python +
            " with openpyxl writes these fixtures (apt-get install python3-openpyxl); "
            "it failed: " +
            support::read_file(log));
    }
}

// A tag table as TIA Portal exports it, after an "Info" sheet: both address mnemonics, umlauts,
// a comment left empty, a boolean, numbers, and an empty row 6 and 7.
const char* const kOpenpyxlScript = R"(
import sys
from openpyxl import Workbook
book = Workbook()
info = book.active
info.title = "Info"
info.append(["Exported", "PLC_1"])
tags = book.create_sheet("PLC Tags")
for row in [
    ["Name", "Path", "Data Type", "Logical Address", "Comment", "Hmi Visible"],
    ["Start", "Default tag table", "Bool", "%I0.0", "Starttaster grün", True],
    ["Tür_offen", "Default tag table", "Bool", "%E0.1", "Tür offen – Endschalter", False],
    ["Level", "Default tag table", "Int", "%QW4", None, "True"],
    ["Sollwert", "Motoren", "Word", "%AW6", "  Füllstand ÄÖÜ ß  ", "True"],
]:
    tags.append(row)
tags["A8"] = "Zähler"
tags["C8"] = "DInt"
tags["D8"] = "%MD10"
tags["E8"] = 2.5
tags["F8"] = 10
book.save(sys.argv[1] + "/tags.xlsx")
)";

std::vector<TableRow> table(std::vector<std::pair<int, std::vector<std::string>>> rows) {
    std::vector<TableRow> out;
    for (auto& [line, cells] : rows) {
        out.push_back(TableRow{line, std::move(cells)});
    }
    return out;
}

void expect_rows(const std::vector<TableRow>& got, const std::vector<TableRow>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].line, want[i].line) << "row " << i;
        EXPECT_EQ(got[i].cells, want[i].cells) << "row " << i;
    }
}

std::string tags_xlsx(const support::TempDir& dir) {
    run_python(dir, kOpenpyxlScript);
    return support::read_file(dir.path() + "/tags.xlsx");
}

TEST(Xlsx, ReadsEachSheetOfAnOpenpyxlWorkbookByName) {
    const support::TempDir dir;
    const std::string bytes = tags_xlsx(dir);
    ASSERT_TRUE(looks_like_zip(bytes));

    std::vector<TableRow> rows;
    std::string err;
    ASSERT_TRUE(read_xlsx_sheet(bytes, "PLC Tags", &rows, &err)) << err;
    expect_rows(
        rows, table({
                  {1, {"Name", "Path", "Data Type", "Logical Address", "Comment", "Hmi Visible"}},
                  {2, {"Start", "Default tag table", "Bool", "%I0.0", "Starttaster grün", "TRUE"}},
                  {3,
                   {"Tür_offen", "Default tag table", "Bool", "%E0.1", "Tür offen – Endschalter",
                    "FALSE"}},
                  {4, {"Level", "Default tag table", "Int", "%QW4", "", "True"}},
                  {5, {"Sollwert", "Motoren", "Word", "%AW6", "  Füllstand ÄÖÜ ß  ", "True"}},
                  {8, {"Zähler", "", "DInt", "%MD10", "2.5", "10"}},
              }));

    ASSERT_TRUE(read_xlsx_sheet(bytes, "Info", &rows, &err)) << err;
    expect_rows(rows, table({{1, {"Exported", "PLC_1"}}}));
}

// Zips each folder below `root` (its files as the parts) into root/NAME.xlsx, deflated, or
// stored when the folder's name begins with "stored".
const char* const kZipScript = R"(
import os, sys, zipfile
root = sys.argv[1] + "/books"
for name in sorted(os.listdir(root)):
    folder = os.path.join(root, name)
    if not os.path.isdir(folder):
        continue
    method = zipfile.ZIP_STORED if name.startswith("stored") else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(folder + ".xlsx", "w", method) as archive:
        for base, _, files in sorted(os.walk(folder)):
            for file in sorted(files):
                path = os.path.join(base, file)
                archive.write(path, os.path.relpath(path, folder))
)";

using Parts = std::map<std::string, std::string>;

// Each workbook's bytes by its name, zipped by python3's zipfile.
std::map<std::string, std::string> zip_workbooks(const std::map<std::string, Parts>& books) {
    const support::TempDir dir;
    for (const auto& [name, parts] : books) {
        for (const auto& [part, text] : parts) {
            dir.write("books/" + name + "/" + part, text);
        }
    }
    run_python(dir, kZipScript);
    std::map<std::string, std::string> out;
    for (const auto& [name, parts] : books) {
        out[name] = support::read_file(dir.path() + "/books/" + name + ".xlsx");
    }
    return out;
}

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string sheet_xml(const std::string& rows) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
           "\n<x:worksheet xmlns:x=\"" + kMain + "\"><x:sheetData>" + rows +
           "</x:sheetData></x:worksheet>";
}

// A workbook in the forms openpyxl does not write: every element with an "x:" prefix, the
// sheet's target absolute, rich text with a phonetic reading, escaped characters, inline
// strings, cells and a row without their reference, a formula's string, an error, a boolean.
Parts handwritten_parts() {
    Parts parts;
    parts["[Content_Types].xml"] =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
    parts["xl/workbook.xml"] = std::string("<x:workbook xmlns:x=\"") + kMain + "\" xmlns:r=\"" +
                               kRelNs +
                               "\"><x:sheets><x:sheet name=\"Notes\" sheetId=\"1\" "
                               "r:id=\"rId1\"/><x:sheet name=\"PLC Tags\" sheetId=\"2\" "
                               "r:id=\"rId7\"/></x:sheets></x:workbook>";
    parts["xl/_rels/workbook.xml.rels"] =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/tags.xml"/>
<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="./strings.xml"/>
</Relationships>)";
    parts["xl/strings.xml"] = std::string("<x:sst xmlns:x=\"") + kMain + "\">" +
                              "<x:si><x:t>Name</x:t></x:si>"
                              "<x:si><x:r><x:t>Motor </x:t></x:r><x:r><x:rPr><x:b/></x:rPr>"
                              "<x:t xml:space=\"preserve\">läuft </x:t></x:r>"
                              "<x:rPh sb=\"0\" eb=\"1\"><x:t>モ</x:t></x:rPh></x:si>"
                              "<x:si><x:t>Zeile_x000D_\nzwei _x005F_x0041_ _xD83D__xDE00_"
                              "</x:t></x:si></x:sst>";
    parts["xl/worksheets/sheet1.xml"] = sheet_xml("<x:row r=\"1\"/>");
    parts["xl/worksheets/tags.xml"] = sheet_xml(
        "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
        "<x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t xml:space=\"preserve\"> Logical Address "
        "</x:t></x:is></x:c></x:row>"
        "<x:row><x:c t=\"s\"><x:v>1</x:v></x:c>"
        "<x:c t=\"inlineStr\"><x:is><x:r><x:t>%M</x:t></x:r><x:r><x:t>W20</x:t></x:r></x:is>"
        "</x:c><x:c r=\"E2\"><x:v>1.5E-3</x:v></x:c><x:c t=\"n\"><x:v>-42</x:v></x:c></x:row>"
        "<x:row r=\"5\"><x:c r=\"B5\" t=\"str\"><x:f>A1&amp;\"x\"</x:f><x:v>Namex</x:v></x:c>"
        "<x:c r=\"C5\" t=\"b\"><x:v>0</x:v></x:c><x:c r=\"D5\" t=\"e\"><x:v>#DIV/0!</x:v></x:c>"
        "<x:c r=\"E5\" t=\"s\"><x:v>2</x:v></x:c><x:c r=\"F5\" s=\"3\"/></x:row>"
        "<x:row r=\"6\"/>");
    return parts;
}

TEST(Xlsx, ReadsInlineStringsRichTextAndCellsWithoutReference) {
    const auto books = zip_workbooks({{"handwritten", handwritten_parts()}});
    std::vector<TableRow> rows;
    std::string err;
    ASSERT_TRUE(read_xlsx_sheet(books.at("handwritten"), "PLC Tags", &rows, &err)) << err;
    expect_rows(rows, table({
                          {1, {"Name", " Logical Address "}},
                          {2, {"Motor läuft ", "%MW20", "", "", "1.5E-3", "-42"}},
                          {5, {"", "Namex", "FALSE", "#DIV/0!", "Zeile\r\nzwei _x0041_ 😀", ""}},
                          {6, {}},
                      }));
}

TEST(Xlsx, RefusesWorkbooksItCannotRead) {
    struct Case {
        const char* name;  // also the folder; "stored..." is zipped without compression
        const char* part;
        std::string text;  // empty: the part is left out
        const char* err;
    };
    std::string too_many_cells;
    for (int row = 1; row <= 130; ++row) {
        too_many_cells += "<x:row><x:c r=\"XFD" + std::to_string(row) + "\"/></x:row>";
    }
    const std::vector<Case> cases = {
        {"no_workbook", "xl/workbook.xml", "", "no xl/workbook.xml"},
        {"no_relationships", "xl/_rels/workbook.xml.rels", "",
         "xl/_rels/workbook.xml.rels: missing"},
        {"no_relationship_of_sheet", "xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
         "</Relationships>",
         "no relationship \"rId7\" for sheet \"PLC Tags\""},
        {"sheet_not_closed", "xl/worksheets/tags.xml",
         std::string("<x:worksheet xmlns:x=\"") + kMain + "\"><x:sheetData><x:row r=\"1\">",
         "xl/worksheets/tags.xml: XML error at line"},
        {"strings_broken", "xl/strings.xml", "<sst><si><t>a</si></sst>",
         "xl/strings.xml: XML error at line 1"},
        {"entities", "xl/worksheets/tags.xml",
         "<!DOCTYPE x [<!ENTITY a \"aaaaaaaa\">]><worksheet/>",
         "xl/worksheets/tags.xml: a document type declaration"},
        {"string_index", "xl/worksheets/tags.xml",
         sheet_xml("<x:row><x:c t=\"s\"><x:v>3</x:v></x:c></x:row>"),
         "shared string \"3\" of row 1 is not in the shared strings (3 of them)"},
        {"beyond_xfd", "xl/worksheets/tags.xml",
         sheet_xml("<x:row><x:c r=\"XFE1\"><x:v>1</x:v></x:c></x:row>"),
         "cell reference \"XFE1\" invalid"},
        {"cells_back", "xl/worksheets/tags.xml",
         sheet_xml("<x:row><x:c r=\"B1\"/><x:c r=\"A1\"/></x:row>"),
         "cell \"A1\" comes after a cell to its right"},
        {"row_zero", "xl/worksheets/tags.xml", sheet_xml("<x:row r=\"0\"/>"),
         "row number \"0\" outside 1 to 1048576"},
        {"too_many_cells", "xl/worksheets/tags.xml", sheet_xml(too_many_cells),
         "xl/worksheets/tags.xml: more than 2097152 cells"},
        {"inflates_too_far", "xl/worksheets/tags.xml",
         "<worksheet>" + std::string((64u << 20) + 1, ' ') + "</worksheet>",
         "xl/worksheets/tags.xml: larger than 64 MiB unpacked"},
        // Stored, so that a changed byte of the sheet changes only its checksum.
        {"stored_changed_byte", "", "",
         "xl/worksheets/tags.xml: damaged in the archive (truncated or corrupt)"},
    };
    std::map<std::string, Parts> books;
    for (const Case& c : cases) {
        Parts parts = handwritten_parts();
        if (c.part[0] != '\0') {
            if (c.text.empty()) {
                parts.erase(c.part);
            } else {
                parts[c.part] = c.text;
            }
        }
        books[c.name] = parts;
    }
    auto bytes = zip_workbooks(books);
    std::string& stored = bytes.at("stored_changed_byte");
    const std::size_t at = stored.find("Logical Address");
    ASSERT_NE(at, std::string::npos);
    stored[at] = 'l';

    for (const Case& c : cases) {
        std::vector<TableRow> rows{TableRow{}};
        std::string err;
        EXPECT_FALSE(read_xlsx_sheet(bytes.at(c.name), "PLC Tags", &rows, &err)) << c.name;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.name << ": " << err;
        EXPECT_TRUE(rows.empty()) << c.name;
    }
}

TEST(Xlsx, RefusesWhatIsNoWholeArchiveAndASheetItDoesNotHave) {
    const support::TempDir dir;
    const std::string bytes = tags_xlsx(dir);
    struct Case {
        std::string label;
        std::string bytes;
        bool zip;  // begins as a zip archive does
        const char* err;
    };
    const std::vector<Case> cases = {
        {"half", bytes.substr(0, bytes.size() / 2), true, "damaged or truncated zip archive"},
        {"all but the last byte", bytes.substr(0, bytes.size() - 1), true,
         "damaged or truncated zip archive"},
        {"the signature alone", bytes.substr(0, 4), true, "damaged or truncated zip archive"},
        {"text", "Name,Logical Address\r\n", false, "not an xlsx workbook: no zip archive"},
        {"nothing", "", false, "not an xlsx workbook: no zip archive"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looks_like_zip(c.bytes), c.zip) << c.label;
        std::vector<TableRow> rows;
        std::string err;
        EXPECT_FALSE(read_xlsx_sheet(c.bytes, "PLC Tags", &rows, &err)) << c.label;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.label << ": " << err;
    }

    // Cut anywhere, the file fails with a reason and no rows.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        std::vector<TableRow> rows;
        std::string err;
        if (read_xlsx_sheet(bytes.substr(0, size), "PLC Tags", &rows, &err) || err.empty() ||
            !rows.empty()) {
            ADD_FAILURE() << "cut to " << size << " of " << bytes.size() << " bytes: " << err;
        }
    }

    std::vector<TableRow> rows;
    std::string err;
    EXPECT_FALSE(read_xlsx_sheet(bytes, "PLC-Tags", &rows, &err));
    EXPECT_EQ(err, "no sheet \"PLC-Tags\" in the workbook; its sheets: \"Info\", \"PLC Tags\"");
}

}  // namespace
}  // namespace pelorin
