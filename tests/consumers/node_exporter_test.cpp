// node_exporter's textfile collector reads Prometheus text as the exposition flavour writes it
// and serves every sample again; a file it cannot parse sets node_textfile_scrape_error.
#include <gtest/gtest.h>

#include "consumers.hpp"

namespace pelorin::consumers {
namespace {

// Seven samples in five families, each family under its own HELP and TYPE line. The label values
// are escaped twice, once for C++ and once for the exposition format: the message is
// "C:\\S7\nsecond line" in the file, and stands for one backslash and a real line feed.
const char* const kExposition =
    "# HELP pelorin_value The value of a channel.\n"
    "# TYPE pelorin_value gauge\n"
    "pelorin_value{profile=\"Boiler\",address=\"MW10\",channel=\"Tank level\",unit=\"l\"} 1200\n"
    "pelorin_value{profile=\"Boiler\",address=\"DB1.DBD4\",channel=\"Flow \\\"in\\\"\","
    "unit=\"m3/h\"} -0.125\n"
    "# HELP pelorin_read_ok 1 when the channel was read.\n"
    "# TYPE pelorin_read_ok gauge\n"
    "pelorin_read_ok{profile=\"Boiler\",address=\"MW10\",channel=\"Tank level\"} 1\n"
    "pelorin_read_ok{profile=\"Boiler\",address=\"MW12\",channel=\"Pump\"} 0\n"
    "# HELP pelorin_up 1 when the controller answered.\n"
    "# TYPE pelorin_up gauge\n"
    "pelorin_up{profile=\"Boiler\"} 1\n"
    "# HELP pelorin_scan_duration_seconds How long the scan took.\n"
    "# TYPE pelorin_scan_duration_seconds gauge\n"
    "pelorin_scan_duration_seconds{profile=\"Boiler\"} 0.012\n"
    "# HELP pelorin_error A channel that could not be read.\n"
    "# TYPE pelorin_error gauge\n"
    "pelorin_error{profile=\"Boiler\",address=\"MW12\",message=\"item not available: "
    "C:\\\\S7\\nsecond line\"} 1\n";

// Checks both directions: each expected sample is served exactly once, and the total count shows
// that no other pelorin_ sample came with them.
TEST(NodeExporterTest, ServesEverySampleOfATextfileWithItsLabels) {
    NodeExporter exporter;
    exporter.put("pelorin", kExposition);
    const std::string scraped = exporter.scrape();
    EXPECT_EQ(textfile_scrape_error(scraped), 0.0);

    using Labels = std::map<std::string, std::string>;
    // Label values are listed as they read once the format's escapes are undone, so "Flow \"in\""
    // has plain quotes and the message holds a real line feed.
    const struct {
        std::string name;
        Labels labels;
        std::string value;
    } expected[] = {
        {"pelorin_value",
         {{"profile", "Boiler"}, {"address", "MW10"}, {"channel", "Tank level"}, {"unit", "l"}},
         "1200"},
        {"pelorin_value",
         {{"profile", "Boiler"},
          {"address", "DB1.DBD4"},
          {"channel", "Flow \"in\""},
          {"unit", "m3/h"}},
         "-0.125"},
        {"pelorin_read_ok",
         {{"profile", "Boiler"}, {"address", "MW10"}, {"channel", "Tank level"}},
         "1"},
        {"pelorin_read_ok", {{"profile", "Boiler"}, {"address", "MW12"}, {"channel", "Pump"}}, "0"},
        {"pelorin_up", {{"profile", "Boiler"}}, "1"},
        {"pelorin_scan_duration_seconds", {{"profile", "Boiler"}}, "0.012"},
        {"pelorin_error",
         {{"profile", "Boiler"},
          {"address", "MW12"},
          {"message", "item not available: C:\\S7\nsecond line"}},
         "1"},
    };
    const std::vector<Sample> samples = parse_samples(scraped);
    // The scrape also carries metrics of the exporter itself, such as node_textfile_scrape_error.
    // rfind with position 0 matches only at the start of the name, so just the names beginning
    // with "pelorin_" are counted, seven here.
    std::size_t pelorin_samples = 0;
    for (const Sample& sample : samples)
        pelorin_samples += sample.name.rfind("pelorin_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(pelorin_samples, std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const std::vector<Sample> found = find_samples(samples, e.name, e.labels);
        // Asserted, as the lines below index the first element.
        ASSERT_EQ(found.size(), 1u) << scraped;
        // The lookup can match a sample that has more labels than were asked for, so the full set
        // is compared to catch an added one.
        EXPECT_EQ(found[0].labels, e.labels);
        EXPECT_EQ(found[0].value, e.value);
        // The type has to survive too; it comes from the TYPE line of the family, not from the
        // sample.
        EXPECT_EQ(metric_type(scraped, e.name), "gauge");
    }
}

// Each text has one fault that must make the collector report an error and serve nothing from the
// file.
TEST(NodeExporterTest, AMalformedTextfileSetsTheScrapeError) {
    const struct {
        const char* fault;
        const char* text;
    } cases[] = {
        {"CR LF line ends", "# TYPE pelorin_up gauge\r\npelorin_up{profile=\"Boiler\"} 1\r\n"},
        {"unquoted label value", "pelorin_up{profile=Boiler} 1\n"},
        {"no value", "pelorin_up{profile=\"Boiler\"}\n"},
        {"second TYPE line", "# TYPE pelorin_up gauge\npelorin_up 1\n# TYPE pelorin_up gauge\n"},
    };
    // One exporter serves all cases, and each text is put under the same name, so it takes the
    // place of the one before and a single faulty file is present at a time.
    NodeExporter exporter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        exporter.put("pelorin", c.text);
        const std::string scraped = exporter.scrape();
        EXPECT_EQ(textfile_scrape_error(scraped), 1.0);
        // Nothing of a faulty file may be served, not even its valid part: in the last case
        // "pelorin_up 1" is well formed and stands before the repeated TYPE line.
        EXPECT_TRUE(find_samples(parse_samples(scraped), "pelorin_up").empty());
    }
    // The error goes with the file: a good one in its place clears it.
    exporter.put("pelorin", "pelorin_up{profile=\"Boiler\"} 1\n");
    // A new scrape is needed, since the text fetched in the loop still describes the faulty file.
    const std::string scraped = exporter.scrape();
    EXPECT_EQ(textfile_scrape_error(scraped), 0.0);
    // Shows that the empty results above came from the faults, and that this lookup does find the
    // sample when the file is good.
    EXPECT_EQ(find_samples(parse_samples(scraped), "pelorin_up").size(), 1u);
}

}  // namespace
}  // namespace pelorin::consumers
