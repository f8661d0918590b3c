// The output operations in each flavour.
#include <gtest/gtest.h>

#include <memory>

#include "app/run.h"
#include "core/text.h"
#include "output/flavours.h"
#include "output/lines.h"
#include "output/trace.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

// A writer of one flavour, and the run's observer over it without a trace.
struct Output {
    explicit Output(InstallKind kind)
        : writer(flavour_of(kind).make_writer({env, "Test.prf", ""})),
          trace(env),
          observer(*writer, trace) {}
    TestEnvironment env;
    std::unique_ptr<Writer> writer;
    TraceLog trace;
    RunObserver observer;
};

TEST(ChannelKey, ReplacesTheNineCharactersAndKeeps99BehindEach) {
    EXPECT_EQ(channel_key("MW10: Tank level"), "MW10__Tank_level");
    EXPECT_EQ(channel_key("DB5.DBW10: Flow [m3/h]"), "DB5.DBW10__Flow__m3_h_");
    EXPECT_EQ(channel_key("a\\b*c(d)e"), "a_b_c_d_e");
    const std::string plain(150, 'n');
    EXPECT_EQ(channel_key(plain), plain);
    std::string name(150, 'n');
    name[4] = ' ';
    std::string expected = name.substr(0, 104);
    expected[4] = '_';
    EXPECT_EQ(channel_key(name), expected);
    // A later character counts from the text already cut.
    std::string two = "a:" + std::string(120, 'b') + " c";
    EXPECT_EQ(channel_key(two), "a_" + std::string(99, 'b'));
}

TEST(Statistic, TenChannelsAtMostAndTheXmlAndContextFlavoursWriteAll) {
    for (InstallKind kind : {InstallKind::kStatistic, InstallKind::kContext, InstallKind::kPrtg}) {
        Output o(kind);
        for (int i = 1; i <= 12; ++i) {
            o.observer.channel(channel_of("MB" + std::to_string(i) + ": v", std::to_string(i), ""));
        }
        const bool has_eleventh = o.env.out.find("MB11") != std::string::npos;
        const bool has_tenth = o.env.out.find("MB10__v") != std::string::npos ||
                               o.env.out.find("MB10: v") != std::string::npos;
        EXPECT_TRUE(has_tenth);
        EXPECT_EQ(has_eleventh, kind != InstallKind::kStatistic);
    }
}

TEST(WriteChannel, EmptyUnitAndRealInEachFlavour) {
    Output xml(InstallKind::kClient);
    xml.observer.channel(channel_of("MD4: A&B <x>", "1.5", "", true));
    xml.observer.channel(channel_of("MB1: Mode", "3", "bar"));
    EXPECT_EQ(xml.env.out, crlf({"", "<Result><Channel>MD4: A&B <x></Channel>", "<Float>1</Float>",
                                 "<Value>1.5</Value></Result>", "",
                                 "<Result><Channel>MB1: Mode</Channel>", "<Unit>Custom</Unit>",
                                 "<CustomUnit>bar</CustomUnit>", "<Value>3</Value></Result>"}));
    Output stat(InstallKind::kStatistic);
    stat.observer.channel(channel_of("MD4: Flow", "1.5", "", true));
    EXPECT_EQ(stat.env.out,
              crlf({"Message.MD4__Flow: MD4: Flow (#)", "Statistic.MD4__Flow: 1.5", ""}));
    Output context(InstallKind::kContext);
    context.observer.channel(channel_of("MD4: Flow", "1.5", ""));
    context.observer.channel(channel_of(" MD5: X ", "2", " u "));
    EXPECT_EQ(context.env.out, crlf({"ConText.MD4__Flow 1.5, <MD4: Flow (#)>",
                                     "ConText._MD5__X_ 2, < MD5: X  ( u )>"}));
}

TEST(Reports, StartErrorErrorSummaryAndDocumentFrame) {
    Output xml(InstallKind::kPrtg);
    xml.writer->start_error("  Error 1007: Profile Parameters invalid...  ");
    EXPECT_EQ(xml.env.out,
              crlf({"<Prtg>", "", "<Error>1</Error>",
                    "<Text>Error 1007: Profile Parameters invalid...</Text>", "", "</Prtg>"}));

    Output stat(InstallKind::kStatistic);
    stat.writer->start_error("  Error 1007: Profile Parameters invalid...  ");
    EXPECT_EQ(stat.env.out, "  Error 1007: Profile Parameters invalid...  \r\n");

    Output doc(InstallKind::kPrtg);
    doc.writer->open();
    EXPECT_FALSE(doc.observer.error());
    doc.observer.entry(EntryKind::kLibrary, " first ");
    doc.observer.entry(EntryKind::kLibrary, "");
    doc.writer->summary(" (SPS) x ");
    doc.writer->close(Ending::kNormal);
    EXPECT_TRUE(doc.observer.error());
    EXPECT_EQ(doc.env.out,
              crlf({"", "<Prtg>", "<Error>1</Error>", "<Text>first</Text>", "", "<Error>1</Error>",
                    "<Text></Text>", "", "", "<Text>(SPS) x</Text>", "", "</Prtg>", ""}));

    Output context(InstallKind::kContext);
    context.writer->open();
    context.observer.entry(EntryKind::kLibrary, " first ");
    context.observer.entry(EntryKind::kLibrary, "");
    context.writer->summary(" s ");
    context.writer->close(Ending::kNormal);
    EXPECT_EQ(context.env.out, crlf({"# Error: first", "# Error: ", "# s", ""}));
}

TEST(Trace, SecondRunWhileTheFirstHoldsTheFileFailsAndTheFirstKeepsWriting) {
    Installation site;
    const std::string path = site.dir + "/Profiler.Trc";
    TraceLog first(site.env);
    ASSERT_TRUE(first.open(path));
    TraceLog second(site.env);
    EXPECT_FALSE(second.open(path));
    EXPECT_FALSE(second.tracing());
    first.trace("still mine");
    first.close();
    first.trace("after the end");
    EXPECT_NE(site.trace_text().find("12:34:56 still mine\r\n"), std::string::npos);
    EXPECT_EQ(site.trace_text().find("after the end"), std::string::npos);
    TraceLog third(site.env);
    EXPECT_TRUE(third.open(path));
    third.close();
    EXPECT_EQ(site.trace_text().find("still mine"), std::string::npos);  // created anew
}

// Consumers of the UTF-8 kinds reject a whole file for one bad byte: valid text stays, stray
// bytes are read as Windows-1252, and a character split by a cut is dropped whole.
TEST(Utf8Text, KeepsValidTextAndReadsStrayBytesAsWindows1252) {
    struct Case {
        std::string in;
        bool cut;
        std::string out;
    };
    const Case cases[] = {
        {"Tank level", false, "Tank level"},
        {"K\xc3\xbchlwasser \xe2\x82\xac \xf0\x9f\x94\xa5", false,
         "K\xc3\xbchlwasser \xe2\x82\xac \xf0\x9f\x94\xa5"},  // UTF-8 of 2, 3 and 4 bytes
        {"K\xfchlwasser;\xb0"
         "C",
         false,
         "K\xc3\xbchlwasser;\xc2\xb0"
         "C"},                                                    // Windows-1252
        {"\x80\x8a\x9f", false, "\xe2\x82\xac\xc5\xa0\xc5\xb8"},  // its 0x80-0x9F
        {"\x81\x8d\x8f\x90\x9d", false,                           // undefined there
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"Flu\xdf", false, "Flu\xc3\x9f"},   // a lead byte at the end, not cut
        {"\xc3\xa4\xc3", true, "\xc3\xa4"},  // split by a cut: dropped whole
        {"\xe2\x82", true, ""},
        {"\xc3\xa4\xc3", false, "\xc3\xa4\xc3\x83"},       // not cut: Windows-1252 "Ã"
        {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", false,  // overlong, surrogate, > U+10FFFF
         "\xc3\x80\xc2\xaf \xc3\xad\xc2\xa0\xe2\x82\xac "
         "\xc3\xb4\xef\xbf\xbd\xe2\x82\xac\xe2\x82\xac"},
        {"\xc3"
         "a",
         true,
         "\xc3\x83"
         "a"},  // a broken lead inside, not at the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_text(c.in, c.cut), c.out) << c.in;
    }
}

TEST(Utf8Text, CutNeverSplitsACharacter) {
    const std::string text = "a\xc3\xa4\xe2\x82\xac";  // a, ä (2 bytes), € (3 bytes)
    const std::string_view expected[] = {"", "a", "a", "a\xc3\xa4", "a\xc3\xa4", "a\xc3\xa4", text};
    for (std::size_t max = 0; max <= text.size(); ++max) {
        EXPECT_EQ(utf8_cut(text, max), expected[max]) << max;
    }
}

}  // namespace
}  // namespace pelorin::testing
